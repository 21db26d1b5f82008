// The single-instance link: only "raise" from this user brings the window
// forward; the socket is private to the user.

#include "app/ui/InstanceLink.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(InstanceLink, OnlyRaiseIsTakenAndTheSocketIsPrivate)
{
    CInstanceLink link;
    ASSERT_TRUE(link.Claim());
    struct stat st {};
    ASSERT_EQ(::stat(CInstanceLink::SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "others may not connect";

    EXPECT_FALSE(link.PollRaise()) << "nothing asked yet";
    const struct {
        const char* pszRequest;
        bool bRaise;
    } cases[] = {
        {"raise", true},   {"raise\n", true}, {"RAISE", false}, {"open /etc/passwd", false},
        {"raisex", false}, {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(CInstanceLink::Send(c.pszRequest)) << c.pszRequest;
        EXPECT_EQ(link.PollRaise(), c.bRaise) << c.pszRequest;
    }
}
