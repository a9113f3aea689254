// SPDX-License-Identifier: Apache-2.0
// Fuzz target: Keybag::parse of a key bag blob, then the password unlock and file key unwrapping
// with its class keys. Iteration counts from the input are capped at 2 here, for the fuzzer only.
// Must hold: no crash, leak or overread for any blob; parse is true exactly when a class key was
// filed, each under a class of 0 to 15; unlock and unwrapping fail cleanly on any key material.
#include "fuzzsupport.h"

#include "crypto/keybag.h"

#include <algorithm>

extern "C" int VELDRANE_FUZZ_ENTRY(const uint8_t *data, size_t size)
{
    const QByteArray blob = vfuzz::inputBytes(data, size);
    Keybag bag;
    const bool parsed = bag.parse(blob, QByteArray());
    VFUZZ_CHECK(parsed == !bag.classKeys.isEmpty());
    for (auto it = bag.classKeys.cbegin(); it != bag.classKeys.cend(); ++it) {
        VFUZZ_CHECK(it.key() >= 0 && it.key() <= 15);
        VFUZZ_CHECK(it.value()->protectionClass == it.key());
        VFUZZ_CHECK(it.value()->key.isEmpty());
    }
    if (!parsed)
        return 0;
    bag.iterations = std::min(bag.iterations, 2);
    bag.dpIterations = std::min(bag.dpIterations, 2);
    bag.unlock(QStringLiteral("password"));
    // The tail of the input doubles as wrapped file keys of both forms (40 and 72 bytes).
    const QByteArray symmetric = blob.right(40);
    const QByteArray asymmetric = blob.right(72);
    for (int protectionClass = -1; protectionClass <= 16; ++protectionClass) {
        const QByteArray a = bag.unwrapFileKey(protectionClass, symmetric);
        const QByteArray b = bag.unwrapFileKey(protectionClass, asymmetric);
        VFUZZ_CHECK(a.isEmpty() || a.size() == 32);
        VFUZZ_CHECK(b.isEmpty() || b.size() == 32);
    }
    return 0;
}
