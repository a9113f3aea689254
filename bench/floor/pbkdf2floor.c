/* Floor of a key bag unlock: the bare PKCS5_PBKDF2_HMAC calls that a password step cannot avoid,
 * SHA-256 with DPIC rounds (when DPIC is not 0) and then SHA-1 with ITER rounds, 32 bytes each. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s DPIC ITER\n", argv[0]);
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
        if (PKCS5_PBKDF2_HMAC(password, inputLength, dpSalt, sizeof dpSalt, dpic, EVP_sha256(), 32,
                              derived) != 1)
            return 1;
        input = (const char *)derived;
        inputLength = 32;
    }
    if (PKCS5_PBKDF2_HMAC(input, inputLength, salt, sizeof salt, iter < 1 ? 1 : iter, EVP_sha1(), 32, key) !=
        1)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    OPENSSL_cleanse(derived, sizeof derived);
    OPENSSL_cleanse(key, sizeof key);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("phase=floor-pbkdf2 seconds=%.6f dpic=%d iter=%d\n", seconds, dpic, iter);
    return 0;
}
