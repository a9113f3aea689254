// SPDX-License-Identifier: Apache-2.0
/* Floor of the per-row work of a "Manifest.db" load: the "file" archives of the rows with flags 1
 * of a plain database are read into memory first (not timed), then each is parsed with
 * plist_from_bin and freed with plist_free; the rate of that loop is the floor. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <plist/plist.h>
#include <sqlite3.h>

// Rows move from the database into an array of these heap copies, and the database is closed
// before the clock starts, so the timed loop touches neither SQLite nor the disk. Each entry owns
// its bytes until the end of the program.
struct Blob {
    char *bytes;
    int size;
};

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PLAIN_MANIFEST_DB [PASSES]\n", argv[0]);
        return 2;
    }
    const int passes = argc == 3 ? atoi(argv[2]) : 1;
    sqlite3 *db = NULL;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
        fprintf(stderr, "open failed\n");
        return 1;
    }
    sqlite3_stmt *statement = NULL;
    if (sqlite3_prepare_v2(db, "select file from Files where flags = 1", -1, &statement, NULL) != SQLITE_OK) {
        fprintf(stderr, "prepare failed\n");
        return 1;
    }
    size_t count = 0;
    size_t capacity = 1024;
    // A failed allocation skips the loop through its first condition and is reported after the
    // statement and database are closed.
    struct Blob *blobs = malloc(capacity * sizeof *blobs);
    while (blobs && sqlite3_step(statement) == SQLITE_ROW) {
        if (count == capacity) {
            // Doubling keeps the number of reallocations small: 3000 rows take two, from 1024 to
            // 2048 to 4096.
            capacity *= 2;
            struct Blob *grown = realloc(blobs, capacity * sizeof *blobs);
            if (!grown)
                return 1;
            blobs = grown;
        }
        const int size = sqlite3_column_bytes(statement, 0);
        // At least one byte is requested, because malloc(0) may return NULL and would look like a
        // failure.
        blobs[count].bytes = malloc(size > 0 ? (size_t)size : 1);
        if (!blobs[count].bytes)
            return 1;
        // The copy is needed because SQLite's pointer is valid only until the next step or the
        // finalize.
        memcpy(blobs[count].bytes, sqlite3_column_blob(statement, 0), (size_t)size);
        blobs[count].size = size;
        ++count;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!blobs)
        return 1;

    size_t parsed = 0;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t i = 0; i < count; ++i) {
            plist_t root = NULL;
            // Success is judged by root, which is reset to NULL for each archive.
            plist_from_bin(blobs[i].bytes, (uint32_t)blobs[i].size, &root);
            if (root)
                ++parsed;
            plist_free(root);
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    // Time and parsed count are per pass, the rate is over all passes: 3 passes over 1000 rows in
    // 0.6 s print seconds=0.2, parsed=1000 and rate=5000.
    printf("phase=floor-plist seconds=%.6f rows=%zu parsed=%zu rate=%.0f\n", seconds / passes, count,
           parsed / (size_t)(passes > 0 ? passes : 1), seconds > 0 ? (double)parsed / seconds : 0.0);
    for (size_t i = 0; i < count; ++i)
        free(blobs[i].bytes);
    free(blobs);
    return 0;
}
