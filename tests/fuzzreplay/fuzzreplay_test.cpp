// SPDX-License-Identifier: Apache-2.0
// Replays every committed corpus file of every fuzz target (seeds and the inputs that once crashed
// the library) through the target's own checks, in the ordinary build without libFuzzer.
#include "../../fuzz/replay.h"

#include <gtest/gtest.h>

extern "C" {
int fuzzEntry_plist(const uint8_t *data, size_t size);
int fuzzEntry_keybag(const uint8_t *data, size_t size);
int fuzzEntry_mbdb(const uint8_t *data, size_t size);
int fuzzEntry_filemeta(const uint8_t *data, size_t size);
int fuzzEntry_legacy(const uint8_t *data, size_t size);
int fuzzEntry_load(const uint8_t *data, size_t size);
int fuzzEntry_manifestdb(const uint8_t *data, size_t size);
}

namespace {

struct Target {
    const char *name;
    vreplay::FuzzEntry entry;
};

const Target kTargets[] = {
    {"plist", &fuzzEntry_plist},          {"keybag", &fuzzEntry_keybag}, {"mbdb", &fuzzEntry_mbdb},
    {"filemeta", &fuzzEntry_filemeta},    {"legacy", &fuzzEntry_legacy}, {"load", &fuzzEntry_load},
    {"manifestdb", &fuzzEntry_manifestdb}};

class FuzzCorpusReplay : public ::testing::TestWithParam<Target> {};

// A target's checks abort the program on a broken promise, so a passing replay means that every
// file ran through them; the count proves that the files were found and read.
TEST_P(FuzzCorpusReplay, EveryCommittedInputPasses)
{
    const QString folder =
        QStringLiteral(VELDRANE_SOURCE_DIR "/fuzz/corpus/") + QLatin1String(GetParam().name);
    const QStringList files = vreplay::corpusFiles(folder);
    ASSERT_FALSE(files.isEmpty()) << "no corpus in " << qPrintable(folder);
    EXPECT_EQ(vreplay::replay(files, GetParam().entry), files.size());
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

TEST(FuzzCorpusReplay, EveryCorpusFolderHasATarget)
{
    const QStringList folders =
        QDir(QStringLiteral(VELDRANE_SOURCE_DIR "/fuzz/corpus")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_FALSE(folders.isEmpty());
    for (const QString &folder : folders) {
        bool known = false;
        for (const Target &target : kTargets)
            known = known || folder == QLatin1String(target.name);
        EXPECT_TRUE(known) << "corpus without a replayed target: " << qPrintable(folder);
    }
}

} // namespace
