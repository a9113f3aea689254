// SPDX-License-Identifier: Apache-2.0
/* One-thread floor of a whole-backup decryption: every stored file of a backup folder is read once
 * in 1 MiB chunks, run through AES-256-CBC and written once to the same relative name in the
 * output folder. No key unwrapping, no pad handling, no bookkeeping: only the work that no
 * decryptor can avoid. Without --list the files (names of 40 hexadecimal digits, at the top or one
 * folder down) are taken in directory order; with --list in the order of the list, one relative
 * name a line, which is the order of the backup's file list that a decryptor has to follow. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

enum { kChunk = 1 << 20 };

static unsigned char buffer[kChunk] __attribute__((aligned(4096)));
static unsigned char plain[kChunk + 32] __attribute__((aligned(4096)));
static long long filesDone;
static long long bytesDone;

static int isStoredName(const char *name)
{
    size_t n = strlen(name);
    if (n != 40)
        return 0;
    for (size_t i = 0; i < n; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return 0;
    return 1;
}

/* Makes the folder that holds target (one level, as the stored names have at most one). */
static void makeParent(const char *target)
{
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", target);
    char *slash = strrchr(folder, '/');
    if (slash) {
        *slash = '\0';
        mkdir(folder, 0755);
    }
}

static int decryptOne(EVP_CIPHER_CTX *ctx, const char *source, const char *target)
{
    static const unsigned char key[32] = {0x11};
    static const unsigned char iv[16] = {0};
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 && errno == ENOENT) {
        makeParent(target);
        out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (out < 0) {
        close(in);
        return -1;
    }
    int ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), NULL, key, iv) == 1 &&
             EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    for (;;) {
        if (!ok)
            break;
        ssize_t n = read(in, buffer, kChunk);
        if (n < 0) {
            ok = 0;
            break;
        }
        if (n == 0)
            break;
        int produced = 0;
        if (EVP_DecryptUpdate(ctx, plain, &produced, buffer, (int)n) != 1) {
            ok = 0;
            break;
        }
        if (produced > 0 && write(out, plain, (size_t)produced) != produced)
            ok = 0;
        bytesDone += n;
    }
    close(in);
    if (close(out) != 0)
        ok = 0;
    ++filesDone;
    return ok ? 0 : -1;
}

static int walk(EVP_CIPHER_CTX *ctx, const char *sourceDir, const char *targetDir, int depth)
{
    DIR *dir = opendir(sourceDir);
    if (!dir)
        return -1;
    if (mkdir(targetDir, 0755) != 0 && errno != EEXIST) {
        closedir(dir);
        return -1;
    }
    int rc = 0;
    struct dirent *entry;
    char source[4096];
    char target[4096];
    while (rc == 0 && (entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        snprintf(source, sizeof source, "%s/%s", sourceDir, entry->d_name);
        snprintf(target, sizeof target, "%s/%s", targetDir, entry->d_name);
        struct stat st;
        if (lstat(source, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth == 0)
            rc = walk(ctx, source, target, 1);
        else if (S_ISREG(st.st_mode) && isStoredName(entry->d_name))
            rc = decryptOne(ctx, source, target);
    }
    closedir(dir);
    return rc;
}

/* The files of the list, in its order. */
static int listed(EVP_CIPHER_CTX *ctx, FILE *list, const char *sourceDir, const char *targetDir)
{
    if (mkdir(targetDir, 0755) != 0 && errno != EEXIST)
        return -1;
    char line[1024];
    char source[4096];
    char target[4096];
    while (fgets(line, sizeof line, list)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0')
            continue;
        snprintf(source, sizeof source, "%s/%s", sourceDir, line);
        snprintf(target, sizeof target, "%s/%s", targetDir, line);
        if (decryptOne(ctx, source, target) != 0)
            return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    const char *listPath = NULL;
    if (argc == 5 && strcmp(argv[1], "--list") == 0) {
        listPath = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: %s [--list FILE] BACKUP OUT\n", argv[0]);
        return 2;
    }
    FILE *list = NULL;
    if (listPath && !(list = fopen(listPath, "r"))) {
        fprintf(stderr, "floor: cannot read %s\n", listPath);
        return 1;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return 1;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int rc = list ? listed(ctx, list, argv[1], argv[2]) : walk(ctx, argv[1], argv[2], 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    EVP_CIPHER_CTX_free(ctx);
    if (list)
        fclose(list);
    if (rc != 0) {
        fprintf(stderr, "floor: failed\n");
        return 1;
    }
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("phase=floor-decrypt seconds=%.6f files=%lld bytes=%lld\n", seconds, filesDone, bytesDone);
    return 0;
}
