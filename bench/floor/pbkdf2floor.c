// SPDX-License-Identifier: Apache-2.0
/* Floor of a key bag unlock: the bare PBKDF2 calls that a password step cannot avoid, SHA-256
 * with DPIC rounds (when DPIC is not 0) and then SHA-1 with ITER rounds, 32 bytes each, through
 * OpenSSL's PKCS5_PBKDF2_HMAC or, with --nettle, Nettle's pbkdf2_hmac_sha256 / pbkdf2_hmac_sha1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

int main(int argc, char **argv)
{
    int nettle = 0;
    if (argc == 4 && strcmp(argv[1], "--nettle") == 0) {
        nettle = 1;
        ++argv;
        --argc;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s [--nettle] DPIC ITER\n", argv[0]);
        return 2;
    }
    const int dpic = atoi(argv[1]);
    const int iter = atoi(argv[2]);
    const char password[] = "benchmark password";
    const unsigned char dpSalt[20] = {1, 2, 3};
    const unsigned char salt[20] = {4, 5, 6};
    unsigned char derived[32];
    unsigned char key[32];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const char *input = password;
    int inputLength = (int)strlen(password);
    if (dpic > 0) {
        if (nettle)
            pbkdf2_hmac_sha256((size_t)inputLength, (const uint8_t *)password, (unsigned)dpic, sizeof dpSalt,
                               dpSalt, 32, derived);
        else if (PKCS5_PBKDF2_HMAC(password, inputLength, dpSalt, sizeof dpSalt, dpic, EVP_sha256(), 32,
                                   derived) != 1)
            return 1;
        input = (const char *)derived;
        inputLength = 32;
    }
    if (nettle)
        pbkdf2_hmac_sha1((size_t)inputLength, (const uint8_t *)input, iter < 1 ? 1u : (unsigned)iter, sizeof salt,
                         salt, 32, key);
    else if (PKCS5_PBKDF2_HMAC(input, inputLength, salt, sizeof salt, iter < 1 ? 1 : iter, EVP_sha1(), 32, key) !=
             1)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    OPENSSL_cleanse(derived, sizeof derived);
    OPENSSL_cleanse(key, sizeof key);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("phase=floor-pbkdf2 seconds=%.6f dpic=%d iter=%d kdf=%s\n", seconds, dpic, iter,
           nettle ? "nettle" : "openssl");
    return 0;
}
