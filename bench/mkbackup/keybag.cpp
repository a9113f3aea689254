// SPDX-License-Identifier: Apache-2.0
// The key bag and file keys of generated backups, made by the test writer's key helpers, and
// the list of their stored files.
#include "layouts.h"

#include "content.h"

namespace mkbackup {

vtest::BuiltKeybag deviceKeybag(const Target &target)
{
    vtest::KeybagSpec params;
    params.password = target.password;
    params.iterations = target.iterations;
    params.dpIterations = target.dpIterations;
    for (quint32 c = 1; c <= 11; ++c) {
        vtest::ClassKeySpec classKey;
        classKey.protectionClass = c;
        classKey.keyType = c == 2 ? 1 : 0;
        params.classKeys.append(classKey);
    }
    return vtest::buildKeybag(params);
}

QByteArray newFileKeyBlob(const vtest::BuiltKeybag &keybag, quint32 protectionClass, QByteArray &fileKey)
{
    fileKey = vtest::randomBytes(32);
    return vtest::fileKeyBlob(protectionClass, vtest::wrapFileKey(fileKey, keybag.classKey(protectionClass)));
}

void listStored(const Target &target, const QString &name)
{
    if (!target.storedList)
        return;
    const QByteArray line = name.toUtf8() + '\n';
    if (target.storedList->write(line) != line.size())
        die("cannot write the list of stored files");
}

} // namespace mkbackup
