// SPDX-License-Identifier: Apache-2.0
// Uses the installed library the way a host does: a facade, a log callback and the refusal paths
// of a folder that holds no backup (which loads as nothing, silently). With a backup folder and a
// password as arguments it also loads, unlocks and decrypts that backup into a third folder.
#include <veldrane.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

int g_messages = 0;

void onLog(const char *message, void *)
{
    ++g_messages;
    std::printf("log: %s\n", message);
}

class Progress : public DecryptProgress {
public:
    void setTotal(qint64 total) override { std::printf("total %lld bytes\n", static_cast<long long>(total)); }
    bool advance(qint64) override
    {
        ++files;
        return true;
    }
    int files = 0;
};

int fail(const char *what)
{
    std::fprintf(stderr, "consumer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The library that was loaded is the one this program was built for.
    if (!Veldrane::version() || std::strcmp(Veldrane::version(), VELDRANE_VERSION_STRING) != 0)
        return fail("the loaded library is not the version of the header");
    std::printf("library %s\n", Veldrane::version());

    Veldrane facade;
    facade.setLogCallback(&onLog, nullptr);
    QTemporaryDir empty;
    if (!empty.isValid())
        return fail("no temporary folder");
    if (facade.loadBackup(empty.path()) || facade.isEncrypted() || facade.unlock(QStringLiteral("x")))
        return fail("an empty folder loaded");
    if (facade.decryptTo(empty.path(), nullptr) || !facade.decryptFile(empty.path(), QStringLiteral("x")).isEmpty())
        return fail("an empty facade wrote something");
    if (g_messages != 0)
        return fail("an empty folder logged");
    Veldrane::releaseLogger(Veldrane::createLogger(&onLog, nullptr));

    if (argc == 4) {
        if (!facade.loadBackup(QString::fromLocal8Bit(argv[1])))
            return fail("the backup did not load");
        if (facade.isEncrypted() && !facade.unlock(QString::fromLocal8Bit(argv[2])))
            return fail("wrong password");
        Progress progress;
        if (!facade.decryptTo(QString::fromLocal8Bit(argv[3]), &progress))
            return fail("nothing was decrypted");
        std::printf("decrypted %d files into %s\n", progress.files, argv[3]);
    }
    std::printf("consumer: ok\n");
    return 0;
}
