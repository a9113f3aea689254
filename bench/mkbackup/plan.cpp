// SPDX-License-Identifier: Apache-2.0
// Drawing the records of a generated backup: the size distribution first, then names that fit
// each size (films and photos for the large files, preferences and caches for the small ones).
#include "plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace mkbackup {

namespace {

// Draws a backup plan from one seeded generator: first the kind of each record, then sizes for the
// files alone, then names and protection classes in record order. makePlan owns the generator and
// passes it by reference to the helpers, so adding, removing or moving a draw changes what follows
// for the same seed. Sizes come before names because a file's size decides which names it can get.
constexpr double kMiB = 1024.0 * 1024.0;

// Returns count sizes that add up to total. With no files or no bytes it returns early, without
// drawing from rng.
QVector<qint64> drawSizes(int count, qint64 total, std::mt19937_64 &rng)
{
    QVector<qint64> sizes(count, 0);
    if (count == 0 || total <= 0)
        return sizes;
    // The median of the body is 3000 bytes, since the first parameter is the logarithm of the
    // median.
    std::lognormal_distribution<double> body(std::log(3000.0), 1.4);
    std::bernoulli_distribution empty(0.02);
    QVector<double> drawn(count);
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        // A lone file is never made empty. The 4 MiB cap leaves larger sizes to the tail.
        drawn[i] = count > 1 && empty(rng) ? 0.0 : std::min(body(rng), 4 * kMiB);
        sum += drawn[i];
    }
    const double target = static_cast<double>(total);
    if (sum < target) {
        // The tail: a few files in every four hundred share what the body left.
        const int tail = std::max(1, count / 400);
        // Shuffled so that the tail files, the first entries of order, fall anywhere in the plan.
        // 1000 files have a tail of 2, and fewer than 800 have a tail of 1.
        std::vector<int> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), rng);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> weights(static_cast<size_t>(tail));
        double weightSum = 0;
        for (double &w : weights) {
            // Pareto weight by inverse transform: a draw of 0.5 gives about 1.88. unit stays below
            // 1, so the base is never 0 and the power is finite; the cap stops one file from
            // taking nearly everything.
            w = std::min(std::pow(1.0 - unit(rng), -1.0 / 1.1), 2000.0);
            weightSum += w;
        }
        const double rest = target - sum;
        for (int j = 0; j < tail; ++j)
            drawn[order[static_cast<size_t>(j)]] += rest * weights[static_cast<size_t>(j)] / weightSum;
    } else {
        // sum is at least target here, and target is above 0, so the division is defined and sizes
        // only shrink.
        const double scale = target / sum;
        for (double &d : drawn)
            d *= scale;
    }
    qint64 assigned = 0;
    int largest = 0;
    for (int i = 0; i < count; ++i) {
        sizes[i] = static_cast<qint64>(std::floor(drawn[i]));
        assigned += sizes[i];
        if (sizes[i] > sizes[largest])
            largest = i;
    }
    // Rounding down loses bytes, and the largest file takes them back: 2.5 and 7.5 with a total of
    // 10 become 2 and 7, then 2 and 8.
    sizes[largest] += total - assigned;
    return sizes;
}

const char *const kApps[] = {"com.example.notes",  "com.example.chat",    "com.example.maps",
                             "com.example.reader", "com.example.fitness", "com.example.music"};
const char *const kWords[] = {"settings", "cache",     "state",   "history",
                              "index",    "thumbnail", "session", "config"};

// Both bounds of the distribution are inclusive, hence count - 1; count must not be 0.
QString pick(std::mt19937_64 &rng, const char *const *items, size_t count)
{
    return QString::fromLatin1(items[std::uniform_int_distribution<size_t>(0, count - 1)(rng)]);
}

// Needs r.size to be set already. The index i goes into every path, which keeps paths distinct
// when domain and word repeat.
void nameFile(PlannedRecord &r, qint64 i, std::mt19937_64 &rng)
{
    const QString n = QString::number(i);
    std::uniform_int_distribution<int> choice(0, 99);
    // Record 25 at 9 MiB becomes "Media/DCIM/105APPLE/IMG_25.MOV". The two branches for large
    // files return without drawing from rng.
    if (r.size > 8 * 1024 * 1024) {
        r.domain = QStringLiteral("CameraRollDomain");
        r.path = QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.MOV").arg(100 + i % 20).arg(n);
        r.protectionClass = 3;
        r.withProperty = true;
        return;
    }
    if (r.size > 300 * 1024) {
        r.domain = QStringLiteral("CameraRollDomain");
        r.path = QStringLiteral("Media/DCIM/%1APPLE/IMG_%2.HEIC").arg(100 + i % 20).arg(n);
        r.protectionClass = 3;
        r.withProperty = true;
        return;
    }
    const int c = choice(rng);
    const QString word = pick(rng, kWords, sizeof kWords / sizeof *kWords);
    if (c < 30) {
        r.domain = QStringLiteral("HomeDomain");
        r.path = QStringLiteral("Library/Preferences/com.apple.%1.%2.plist").arg(word, n);
    } else if (c < 55) {
        r.domain = QStringLiteral("AppDomain-") + pick(rng, kApps, sizeof kApps / sizeof *kApps);
        r.path = QStringLiteral("Library/Caches/%1/%2.db").arg(word, n);
    } else if (c < 75) {
        r.domain = QStringLiteral("MediaDomain");
        // Record 300 goes to "2c/12/IMG_300.jpeg": 300 % 256 is 44, in hex 2c, and 300 % 16 is 12,
        // in decimal.
        r.path = QStringLiteral("Library/SMS/Attachments/%1/%2/IMG_%3.jpeg")
                     .arg(i % 256, 2, 16, QLatin1Char('0'))
                     .arg(i % 16, 2, 10, QLatin1Char('0'))
                     .arg(n);
    } else if (c < 90) {
        r.domain = QStringLiteral("AppDomain-") + pick(rng, kApps, sizeof kApps / sizeof *kApps);
        r.path = QStringLiteral("Documents/%1-%2.json").arg(word, n);
    } else {
        // Names with accents and curly quotes, stored decomposed by the devices of the time.
        r.domain = QStringLiteral("HomeDomain");
        r.path = QStringLiteral("Library/Notes/Zo\u00eb\u2019s cr\u00e8me br\u00fbl\u00e9e %1.txt").arg(n);
    }
    // Of 100 values, 70 give class 3, 20 class 4, 8 class 1 and 2 class 2.
    const int p = choice(rng);
    r.protectionClass = p < 70 ? 3 : p < 90 ? 4 : p < 98 ? 1 : 2;
}

} // namespace

QVector<PlannedRecord> makePlan(const PlanParams &params)
{
    std::mt19937_64 rng(params.seed);
    QVector<PlannedRecord> plan(static_cast<int>(params.records));
    const bool mixed = params.foldersAndLinks && params.records >= 20;
    int fileCount = 0;
    std::uniform_int_distribution<int> kind(0, 99);
    for (PlannedRecord &r : plan) {
        // 0 to 9 is a folder, 10 a link and the rest files. The fixed 50 makes a file without
        // using a draw.
        const int k = mixed ? kind(rng) : 50;
        r.kind = k < 10 ? Kind::Folder : k < 11 ? Kind::Link : Kind::File;
        if (r.kind == Kind::File)
            ++fileCount;
    }
    const QVector<qint64> sizes = drawSizes(fileCount, params.totalBytes, rng);
    // Advances on files only, matching the fileCount sizes drawn above, so the index stays in
    // range.
    int f = 0;
    for (int i = 0; i < plan.size(); ++i) {
        PlannedRecord &r = plan[i];
        const QString n = QString::number(i);
        switch (r.kind) {
        case Kind::File:
            r.size = sizes[f++];
            nameFile(r, i, rng);
            break;
        case Kind::Folder:
            r.domain = QStringLiteral("AppDomain-") + pick(rng, kApps, sizeof kApps / sizeof *kApps);
            r.path = QStringLiteral("Library/Folder%1").arg(n);
            r.protectionClass = 0;
            break;
        case Kind::Link:
            r.domain = QStringLiteral("HomeDomain");
            r.path = QStringLiteral("Library/Link%1").arg(n);
            r.target = QStringLiteral("/private/var/mobile/Library/Shared/%1").arg(n);
            r.protectionClass = 0;
            break;
        }
    }
    return plan;
}

} // namespace mkbackup
