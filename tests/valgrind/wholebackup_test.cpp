// SPDX-License-Identifier: Apache-2.0
// One whole-backup decryption of each layout, small enough to run under valgrind memcheck in CI
// (.ci/run): every stored file comes out whole, and the run is clean of memory errors and leaks.
#include "../robustness/harness.h"

#include <gtest/gtest.h>

namespace {

class WholeBackup : public ::testing::TestWithParam<Layout> {};

TEST_P(WholeBackup, DecryptsEveryFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Pristine p = writePristine(GetParam(), dir.path() + QStringLiteral("/backup"));
    const Outcome o = runFacade(p.folder, dir.path() + QStringLiteral("/out"),
                                dir.path() + QStringLiteral("/single"), p.password, p.outputOf.keys());
    EXPECT_TRUE(o.loaded && o.encrypted && o.unlocked && o.decrypted)
        << qPrintable(o.log.join(QLatin1Char('\n')));
    for (auto it = p.plain.cbegin(); it != p.plain.cend(); ++it) {
        EXPECT_EQ(o.out.value(it.key()), it.value()) << qPrintable(it.key());
        EXPECT_EQ(o.single.value(it.key()), it.value()) << qPrintable(it.key());
    }
    EXPECT_EQ(o.singles.size(), p.outputOf.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, WholeBackup, ::testing::Values(Layout::V10, Layout::V24, Layout::V30),
                         [](const ::testing::TestParamInfo<Layout> &info) {
                             return std::string(layoutName(info.param));
                         });

} // namespace
