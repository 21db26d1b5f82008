/*
 * Checks conversion between UTF-8 and single-byte Latin-1: FromWide reads UTF-8 and ToWide
 * produces it. A table fixes what becomes of characters and bytes that don't fit, and the other
 * tests cover the round trip and the independence of results, also across threads.
 */
#include "imagedata/NarrowBuf.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// A broken sequence gives one question mark for all its bytes, but an ordinary character after it
// is kept.
TEST(NarrowBuf, FromWideTable)
{
    using namespace std::string_literals;
    struct Case {
        std::string utf8;
        std::string latin1;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows, such as
    // b, 5 or A.
    const Case cases[] = {
        {"", ""},
        {"M31 Andromeda", "M31 Andromeda"},
        {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},  // é and ÿ stay in Latin-1
        {"\xC4\x80", "?"},                         // U+0100: low byte 0 must not become NUL
        {"a\xC4\x80"
         "b",
         "a?b"},
        {"\xE2\x82\xAC"
         "5",
         "?5"},                     // euro sign
        {"\xF0\x9F\x94\xAD", "?"},  // telescope, four bytes
        {"\xE2\x82", "?"},          // truncated sequence
        {"\xC3"
         "A",
         "?A"},                 // lead byte without continuation
        {"\x80x", "?x"},        // stray continuation byte
        {"\xC0\xAF", "?"},      // overlong '/'
        {"\xED\xA0\x80", "?"},  // surrogate
        {"a\0b"s, "a?b"},       // embedded NUL
    };
    for (const Case& c : cases) {
        const std::string narrow = CNarrowBuf::FromWide(c.utf8);
        EXPECT_EQ(narrow, c.latin1) << "input bytes " << c.utf8.size();
        EXPECT_EQ(narrow.find('\0'), std::string::npos);
    }
}

TEST(NarrowBuf, ResultsAreIndependent)
{
    const std::string first = CNarrowBuf::FromWide("first text");
    const std::string second = CNarrowBuf::FromWide("2nd");
    EXPECT_EQ(first, "first text");
    EXPECT_EQ(second, "2nd");
}

TEST(NarrowBuf, Latin1RoundTrip)
{
    std::string all;
    // Starts at 1 because a NUL becomes a question mark and could not survive the round trip.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string utf8 = CNarrowBuf::ToWide(all);
    EXPECT_EQ(CNarrowBuf::ToWide("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(CNarrowBuf::FromWide(utf8), all);
}

TEST(NarrowBufThreads, ConcurrentConversionsDoNotShareABuffer)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            // Length and letter differ by thread, 50 a's up to 140 d's, so mixed-up results would
            // show.
            const std::string text(50 + t * 30, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; ++i)
                if (CNarrowBuf::FromWide(text) != text)
                    ++failures[t];
        });
    for (std::thread& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
