/*
 * Checks that UTF-8 names, an empty one among them, return unchanged from a path and that
 * filename() drops the directory.
 */
#include "platform/TextPath.h"

#include <gtest/gtest.h>

TEST(TextPath, NonAsciiNamesSurviveTheRoundTrip)
{
    const std::string names[] = {"plain.fit", "M31 – Andromède.fits", "Ωmega/星.tif", ""};
    for (const auto& name : names) {
        const auto path = PathFromUtf8(name);
        EXPECT_EQ(PathToUtf8(path), name);
    }
    EXPECT_EQ(PathFromUtf8("dir/Andromède.fit").filename(), PathFromUtf8("Andromède.fit"));
}
