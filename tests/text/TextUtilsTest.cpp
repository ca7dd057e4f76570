/*
 * Checks the text helpers: FindText with 1-based positions and 0 for absence, SliceText's clamping
 * of start and count, and the trims. HugeText builds a text longer than 2^31 bytes out of a few
 * MiB of memory by mapping one zero block again and again. With it, positions past the 32-bit
 * range are searched and sliced.
 */
#include "text/TextUtils.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace ardentia;

TEST(FindText, PositionsAndAbsence) {
    struct Case {
        std::string needle, text;
        long long expected;
    } cases[] = {
        {".", "a.b.c", 2}, {"http://", "see http://x", 5},
        {"x", "abc", 0},   {"", "abc", 0},
        {"a", "", 0},      {"", "", 0},
        {"abc", "abc", 1}, {"abcd", "abc", 0},
        {"c", "abc", 3},   {std::string("\0b", 2), std::string("a\0b", 3), 2},
    };
    // An empty needle finds nothing and gives 0, even in an empty text. NUL bytes count as
    // ordinary bytes, so "\0b" is found at 2.
    for (const auto& c : cases)
        EXPECT_EQ(FindText(c.needle, c.text), c.expected) << c.needle << " in " << c.text;
}

TEST(SliceText, EdgeRules) {
    struct Case {
        std::string text;
        long long start, count;
        std::string expected;
    } cases[] = {
        {"abcdef", 2, 3, "bcd"},
        {"abcdef", 0, 2, "ab"},
        {"abcdef", -5, 2, "ab"},
        {"abcdef", 6, 1, "f"},
        {"abcdef", 7, 1, ""},
        {"abcdef", 3, 0, ""},
        {"abcdef", 3, -1, ""},
        {"abcdef", 4, 100, "def"},
        {"", 1, 5, ""},
        {"abcdef", 1, 6, "abcdef"},
        {"abc", 1, 9223372036854775807LL, "abc"},
    };
    // The start is 1-based. A start below 1 acts as 1 with the count unchanged (-5, 2 gives "ab").
    // A start past the end, or a count of 0 or less, gives an empty text. A count that runs past
    // the end, even the largest 64-bit value, stops at the end.
    for (const auto& c : cases)
        EXPECT_EQ(SliceText(c.text, c.start, c.count), c.expected)
            << c.text << " " << c.start << " " << c.count;
}

// A text of 2 GiB + 2 MiB that costs 4 MiB of memory: one block of zero bytes mapped 1,024 times
// in a row, then a second block that holds "<td>" at offset 7, so the text's only "<td>" lies
// just past 2^31 bytes, where a 32-bit position turns negative.
class HugeText {
public:
    // Each block is 2 MiB, so kSize is 1,024 zero blocks followed by one block holding the tag.
    static constexpr std::size_t kBlock = std::size_t{2} << 20;
    static constexpr std::size_t kSize = (std::size_t{1} << 31) + kBlock;
    // 0-based offset 2^31 + 7, so the tag's 1-based position is 2^31 + 8.
    static constexpr std::size_t kTagAt = kSize - kBlock + 7; // 0-based

    HugeText() {
        // The memory file holds only two blocks, the zero block and the tagged one. If anything
        // fails, m_base stays null and the test skips.
        const int fd = ::memfd_create("huge-text", MFD_CLOEXEC);
        if (fd < 0)
            return;
        // ftruncate leaves both blocks zero and pwrite puts the tag 7 bytes into the second one.
        // The mappings made by map keep the file's pages after close.
        if (::ftruncate(fd, 2 * kBlock) == 0 && ::pwrite(fd, "<td>", 4, kBlock + 7) == 4)
            map(fd);
        ::close(fd);
    }
    ~HugeText() {
        // Unmaps the whole kSize range at once, since map reserved it as one range.
        if (m_base)
            ::munmap(m_base, kSize);
    }
    HugeText(const HugeText&) = delete;
    HugeText& operator=(const HugeText&) = delete;

    bool valid() const { return m_base != nullptr; }
    // Only meaningful once valid() is true.
    std::string_view view() const { return {m_base, kSize}; }

private:
    void map(int fd) {
        // First reserves an inaccessible range of kSize without backing, so that every block can
        // be mapped with MAP_FIXED at its place inside it.
        void* range =
            ::mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED)
            return;
        char* base = static_cast<char*>(range);
        for (std::size_t at = 0; at < kSize; at += kBlock) {
            // Every block but the last maps file offset 0, the zero block; the last maps offset
            // kBlock, the tagged block.
            const off_t block = at + kBlock < kSize ? 0 : static_cast<off_t>(kBlock);
            // MAP_POPULATE: the page tables in one go rather than a fault per page.
            if (::mmap(base + at, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
                       block) == MAP_FAILED) {
                ::munmap(base, kSize);
                // On failure the reservation and any blocks already mapped are released, and
                // m_base stays null.
                return;
            }
        }
        m_base = base;
    }

    char* m_base = nullptr;
};

TEST(FindText, PositionsPastTwoGiBDoNotOverflow) {
    const HugeText huge;
    if (!huge.valid())
        GTEST_SKIP() << "no room for a 2 GiB address range";
    // 2^31 + 8, beyond the largest 32-bit signed value, as the next assert confirms.
    const long long expected = static_cast<long long>(HugeText::kTagAt) + 1;
    ASSERT_GT(expected, 2147483647LL);

    EXPECT_EQ(FindText("<td>", huge.view()), expected);
    EXPECT_EQ(SliceText(huge.view(), expected, 4), "<td>");
    // Two bytes into the tag: "d>" followed by two zero bytes of the block.
    EXPECT_EQ(SliceText(huge.view(), expected + 2, 4), std::string("d>\0\0", 4));
    const auto end = static_cast<long long>(HugeText::kSize);
    // Starting at the last byte with the largest count returns just that one zero byte; start plus
    // count must not overflow.
    EXPECT_EQ(SliceText(huge.view(), end, 9223372036854775807LL), std::string(1, '\0'));
    EXPECT_EQ(SliceText(huge.view(), end + 1, 1), "");
}

TEST(TrimText, RemovesControlBytesAndBlanksOnly) {
    // Every byte of value 32 and below is trimmed, including control bytes and NUL, on both sides;
    // the blank between "a" and "b" stays.
    EXPECT_EQ(TrimText(" \t\r\n abc \x01\x1f "), "abc");
    EXPECT_EQ(TrimText(std::string("\0a b\0", 5)), "a b");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_EQ(TrimText(""), "");
    // GBK bytes are all above 32 and stay.
    EXPECT_EQ(TrimText(" \xC4\xE3 "), "\xC4\xE3");
    EXPECT_EQ(TrimLeftText("  a  "), "a  ");
    EXPECT_EQ(TrimRightText("  a  "), "  a");
}
