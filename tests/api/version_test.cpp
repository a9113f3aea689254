// SPDX-License-Identifier: Apache-2.0
// The version of the header against the version the library reports and the one the build gave
// the shared library and its packages.
#include "veldrane.h"

#include <gtest/gtest.h>

#include <QString>

TEST(Version, HeaderStringIsMadeOfItsThreeNumbers)
{
    const QString parts = QStringLiteral("%1.%2.%3")
                              .arg(VELDRANE_VERSION_MAJOR)
                              .arg(VELDRANE_VERSION_MINOR)
                              .arg(VELDRANE_VERSION_PATCH);
    EXPECT_EQ(parts, QLatin1String(VELDRANE_VERSION_STRING));
}

TEST(Version, LibraryReportsTheHeadersVersionAndTheBuildsVersion)
{
    ASSERT_NE(Veldrane::version(), nullptr);
    EXPECT_STREQ(Veldrane::version(), VELDRANE_VERSION_STRING);
    // The project version CMake built the library, its SONAME and its packages with.
    EXPECT_STREQ(Veldrane::version(), VELDRANE_PROJECT_VERSION);
}
