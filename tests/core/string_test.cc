// QuorString on the Core heap.
#include <quor/core/quor_string.h>
#include <sim/board/board.h>

#include <gtest/gtest.h>

#include <string>

namespace {
// Runs the string functions directly in the test, without a device run. Strings take their memory
// from the Core heap, so the fixture powers the board on once, before the first test of the suite,
// and the tests share that board. Strings made in a test are freed at its end.
struct Board : ::testing::Test {
    static void SetUpTestSuite() { sim::Board::get().power_on(sim::BoardState::defaults()); }
};
} // namespace

TEST_F(Board, StringSearchTrimAndSlices) {
    QuorString* s = quor_string_alloc();
    EXPECT_EQ(quor_string_size(s), 0u);
    EXPECT_STREQ(quor_string_get_cstr(s), "");
    quor_string_set_str(s, "abcb");
    EXPECT_EQ(quor_string_search_char(s, 'b', 2), 3u);
    // The start may equal the length, 4 here: nothing is left to search, so the result is the
    // failure value.
    EXPECT_EQ(quor_string_search_char(s, 'b', 4), QUOR_STRING_FAILURE);
    // The reverse search gives the last match, the b at 3 and not the one at 1.
    EXPECT_EQ(quor_string_search_rchar(s, 'b', 0), 3u);
    EXPECT_EQ(quor_string_search_str(s, "cb", 0), 2u);
    EXPECT_EQ(quor_string_search_str(s, "x", 0), QUOR_STRING_FAILURE);
    quor_string_set_str(s, "  x \r\n");
    quor_string_trim(s, " \n\r\t");
    EXPECT_STREQ(quor_string_get_cstr(s), "x");
    quor_string_set_str(s, "hello");
    // A length beyond the end leaves the text as it is.
    quor_string_left(s, 10);
    EXPECT_STREQ(quor_string_get_cstr(s), "hello");
    // The number is how many characters to drop from the front, not how many to keep: 2 turns
    // hello into llo. Dropping more than there are empties the string.
    quor_string_right(s, 2);
    EXPECT_STREQ(quor_string_get_cstr(s), "llo");
    quor_string_right(s, 10);
    EXPECT_TRUE(quor_string_empty(s));
    quor_string_set_str(s, "/ext/old/file");
    // Replaces the 3 characters from position 5, "old", with a longer text, so the tail has to
    // move up.
    quor_string_replace_at(s, 5, 3, "brand-new");
    EXPECT_STREQ(quor_string_get_cstr(s), "/ext/brand-new/file");
    EXPECT_TRUE(quor_string_start_with_str(s, "/ext/"));
    EXPECT_TRUE(quor_string_end_with_str(s, "/file"));
    // The ending asked for is one character longer than the string itself, which must give false.
    EXPECT_FALSE(quor_string_end_with_str(s, "/ext/brand-new/file/"));
    quor_string_free(s);
}

TEST_F(Board, StringFormattingGrowsPastInlineCapacity) {
    QuorString* s = quor_string_alloc_printf("%s-%d", "short", 1);
    EXPECT_STREQ(quor_string_get_cstr(s), "short-1");
    // 300 characters force the text out of the inline space that held "short-1".
    std::string long_text(300, 'z');
    quor_string_printf(s, "[%s] %05d", long_text.c_str(), 42);
    EXPECT_EQ(std::string(quor_string_get_cstr(s)), "[" + long_text + "] 00042");
    quor_string_cat_printf(s, "%c", '!');
    // The 9 are two brackets, a space, five digits and the exclamation mark.
    EXPECT_EQ(quor_string_size(s), long_text.size() + 9);
    QuorString* copy = quor_string_alloc_set(s);
    // Source and target are the same string, so the text must survive the target growing while it
    // is read.
    quor_string_cat(copy, copy);
    EXPECT_EQ(quor_string_size(copy), 2 * quor_string_size(s));
    // The shorter string is the beginning of the longer one, and so sorts before it.
    EXPECT_LT(quor_string_cmp(s, copy), 0);
    quor_string_push_back(s, 'q');
    EXPECT_EQ(quor_string_get_char(s, quor_string_size(s) - 1), 'q');
    quor_string_free(copy);
    quor_string_free(s);
}
