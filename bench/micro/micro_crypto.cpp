// SPDX-License-Identifier: Apache-2.0
// Micro-benchmarks of the cryptographic inner pieces: the chunk decryption of the streamed
// content decryptor at several chunk sizes, and the unwrapping of one file key.
#include "crypto/aes.h"
#include "crypto/keybag.h"

#include "keys.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_ChunkDecrypt(benchmark::State &state)
{
    const QByteArray key = vtest::randomBytes(32);
    std::vector<unsigned char> chunk(static_cast<size_t>(state.range(0)), 0x5a);
    AesCbcDecryptor decryptor;
    if (!decryptor.init(key, nullptr)) {
        state.SkipWithError("cipher set-up failed");
        return;
    }
    for (auto _ : state) {
        if (!decryptor.update(chunk.data(), static_cast<qint64>(chunk.size())))
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ChunkDecrypt)->Arg(8 << 10)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);

// The cipher context set-up that every file pays once.
void BM_DecryptorInit(benchmark::State &state)
{
    const QByteArray key = vtest::randomBytes(32);
    for (auto _ : state) {
        AesCbcDecryptor decryptor;
        benchmark::DoNotOptimize(decryptor.init(key, nullptr));
    }
}
BENCHMARK(BM_DecryptorInit);

void BM_AesUnwrap(benchmark::State &state)
{
    const QByteArray kek = vtest::randomBytes(32);
    const QByteArray wrapped = vtest::aesWrap(vtest::randomBytes(32), kek);
    for (auto _ : state)
        benchmark::DoNotOptimize(aesUnwrap(wrapped, kek));
}
BENCHMARK(BM_AesUnwrap);

// A file key through an unlocked key bag, for a symmetric class (3) and the Curve25519 one (2).
void BM_FileKeyUnwrap(benchmark::State &state)
{
    vtest::KeybagSpec params;
    params.password = QStringLiteral("micro");
    params.iterations = 1;
    for (quint32 c = 1; c <= 4; ++c) {
        vtest::ClassKeySpec classKey;
        classKey.protectionClass = c;
        classKey.keyType = c == 2 ? 1 : 0;
        params.classKeys.append(classKey);
    }
    const vtest::BuiltKeybag built = vtest::buildKeybag(params);
    Keybag keybag;
    if (!keybag.parse(built.blob, QByteArray()) || !keybag.unlock(params.password)) {
        state.SkipWithError("key bag did not unlock");
        return;
    }
    const int protectionClass = static_cast<int>(state.range(0));
    const QByteArray wrapped =
        vtest::wrapFileKey(vtest::randomBytes(32), built.classKey(static_cast<quint32>(protectionClass)));
    for (auto _ : state)
        benchmark::DoNotOptimize(keybag.unwrapFileKey(protectionClass, wrapped));
}
BENCHMARK(BM_FileKeyUnwrap)->Arg(3)->Arg(2);

} // namespace
