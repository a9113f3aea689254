// The key bag and file keys of generated backups, made by the test writer's key helpers.
#include "layouts.h"

namespace mkbackup {

vtest::BuiltKeybag deviceKeybag(const Target &target)
{
    vtest::KeybagSpec spec;
    spec.password = target.password;
    spec.iterations = target.iterations;
    spec.dpIterations = target.dpIterations;
    for (quint32 c = 1; c <= 11; ++c) {
        vtest::ClassKeySpec classKey;
        classKey.protectionClass = c;
        classKey.keyType = c == 2 ? 1 : 0;
        spec.classKeys.append(classKey);
    }
    return vtest::buildKeybag(spec);
}

QByteArray newFileKeyBlob(const vtest::BuiltKeybag &keybag, quint32 protectionClass, QByteArray &fileKey)
{
    fileKey = vtest::randomBytes(32);
    return vtest::fileKeyBlob(protectionClass, vtest::wrapFileKey(fileKey, keybag.classKey(protectionClass)));
}

} // namespace mkbackup
