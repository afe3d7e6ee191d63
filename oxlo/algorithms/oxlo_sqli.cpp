/* SQL-injection detection: the text is cut into SQL tokens, the token stream
 * is folded into at most five token-type letters (the fingerprint), and the
 * fingerprint is looked up in a sorted table of fingerprints that injections
 * produce and ordinary text does not. A few rules then clear short
 * fingerprints that ordinary text produces too often. No global state: all
 * work happens in the caller's context. */
#include "oxlo_inj.h"

#include <cstring>
#include <initializer_list>

namespace {

/* ---- the keyword table ----------------------------------------------- */

struct keyword_row {
    // Upper-case text of the row. table_search does a binary search, so the rows must be in
    // ascending order as compare_word ranks them.
    const char *word;
    char type;
};

// One row per OXLO_SQLI_ROW line of the .def file. Words and fingerprints share this table:
// oxlo_inj_sqli_blacklisted looks up a fingerprint as '0' plus its letters and expects the type
// 'F'.
const keyword_row keyword_table[] = {
#define OXLO_SQLI_ROW(word, type) {word, type},
#include "../data/oxlo_sqli_table.def"
#undef OXLO_SQLI_ROW
};
// table_search starts its upper bound at keyword_rows - 1, so the table must hold at least one
// row.
constexpr size_t keyword_rows = sizeof keyword_table / sizeof keyword_table[0];

// Folds only ASCII a-z, so 'q' becomes 'Q'. Bytes from 0x80 up and all other bytes stay as they
// are.
inline unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

/* Compares text (a-z taken as upper case) with an upper-case table word;
 * equal only when the word ends exactly at the text's end. */
int compare_word(const char *text, size_t length, const char *word)
{
    // Only length bytes of the text are read, so the text need not end in a NUL. If the word ends
    // first, the text ranks after it: "SELECTX" against "SELECT" hits w == 0 at i = 6 and returns
    // 1.
    for (size_t i = 0; i < length; i++) {
        unsigned char w = static_cast<unsigned char>(word[i]);
        if (w == 0)
            return 1;
        unsigned char c = upper(static_cast<unsigned char>(text[i]));
        if (c != w)
            return c < w ? -1 : 1;
    }
    // The text ran out first. It matches only if the word ends here too. Otherwise the text is a
    // prefix and ranks before the word: "SEL" against "SELECT" gives -1.
    return word[length] == 0 ? 0 : -1;
}

// A lower-bound search for the first row not below the text, then one exact comparison. The result
// is the row's type letter, or 0 when the text is not in the table.
char table_search(const char *text, size_t length)
{
    // high is an inclusive index. The first row that does not rank below the text always stays in
    // [low, high], or the search ends on the last row.
    size_t low = 0, high = keyword_rows - 1;
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (compare_word(text, length, keyword_table[mid].word) > 0)
            low = mid + 1;
        else
            high = mid;
    }
    // low == high here, so this is the only candidate. Equal means same length and same letters,
    // ignoring case.
    return compare_word(text, length, keyword_table[low].word) == 0 ? keyword_table[low].type : 0;
}

// The lookup installed unless the caller sets one. For the fingerprint kind it ignores text and
// judges ctx->fingerprint; word and operator lookups go to the table.
char default_lookup(oxlo_inj_sqli_context *ctx, int kind, const char *text, size_t length)
{
    if (kind == OXLO_INJ_SQLI_LOOKUP_FINGERPRINT)
        return oxlo_inj_sqli_blacklisted(ctx) && oxlo_inj_sqli_not_whitelisted(ctx) ? 'X' : 0;
    return table_search(text, length);
}

/* ---- tokens ------------------------------------------------------------ */

enum : char {
    // Each value is the letter the token adds to a fingerprint. The punctuation types equal their
    // own character, so parse_char can store the byte as the type.
    T_KEYWORD = 'k', T_UNION = 'U', T_GROUP = 'B', T_EXPRESSION = 'E', T_SQLTYPE = 't',
    T_TSQL = 'T', T_FUNCTION = 'f', T_BAREWORD = 'n', T_NUMBER = '1', T_VARIABLE = 'v',
    T_STRING = 's', T_OPERATOR = 'o', T_LOGIC = '&', T_COMMENT = 'c', T_COLLATE = 'A',
    T_LEFTPAREN = '(', T_RIGHTPAREN = ')', T_LEFTBRACE = '{', T_RIGHTBRACE = '}',
    T_DOT = '.', T_COMMA = ',', T_COLON = ':', T_SEMICOLON = ';', T_BACKSLASH = '\\',
    T_UNKNOWN = '?', T_EVIL = 'X', T_FINGERPRINT = 'F',
};

constexpr char backquote = '`';

// Zeroing makes type 0, which marks an empty slot: tokenize and the folder treat type 0 as "no
// token yet".
void token_clear(oxlo_inj_sqli_token *t) { std::memset(t, 0, sizeof *t); }

// The value is cut to OXLO_INJ_SQLI_TOKEN_SIZE - 1 bytes and always ends in a NUL. len is the
// stored length, so pos + len can fall short of the token's real end in the text.
void token_set(oxlo_inj_sqli_token *t, char type, size_t pos, size_t len, const char *value)
{
    t->type = type;
    t->pos = pos;
    t->len = len < OXLO_INJ_SQLI_TOKEN_SIZE - 1 ? len : OXLO_INJ_SQLI_TOKEN_SIZE - 1;
    std::memcpy(t->val, value, t->len);
    t->val[t->len] = '\0';
}

// a must end in a NUL. The length test comes first because compare_word over n bytes would also
// accept a longer a that merely begins with the word.
bool equals_ci(const char *a, const char *upper_word)
{
    size_t n = std::strlen(upper_word);
    if (std::strlen(a) != n)
        return false;
    return compare_word(a, n, upper_word) == 0;
}

// Byte 160 counts as white space too, in step with the handler table that also maps it to
// parse_white.
bool is_white(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 160;
}

// NUL ends a word. '.' and '`' do not, so parse_word can split "table.column" itself.
bool is_word_end(unsigned char c)
{
    return is_white(c) || c == 0 || std::strchr("[]{}<>:\\?=@!#~+-*/&|^%(),;'\"", c) != nullptr;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_hex(unsigned char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Accepts only operator tokens: one of + - ! ~, the pair "!!", or the three letters NOT in any
// case.
bool is_unary(const oxlo_inj_sqli_token *t)
{
    if (t->type != T_OPERATOR)
        return false;
    if (t->len == 1)
        return std::strchr("+-!~", t->val[0]) != nullptr;
    if (t->len == 2)
        return t->val[0] == '!' && t->val[1] == '!';
    return t->len == 3 && equals_ci(t->val, "NOT");
}

// Used only after a backslash: "\" followed by one of these operators is read as a number.
bool is_arithmetic(const oxlo_inj_sqli_token *t)
{
    return t->type == T_OPERATOR && t->len == 1 && std::strchr("+-*/%", t->val[0]) != nullptr;
}

// Type 0 is refused first, because strchr also finds the set's own terminating NUL and would
// report a match.
bool type_in(char type, const char *set) { return type != 0 && std::strchr(set, type) != nullptr; }

/* The handlers: each reads at ctx->pos, writes ctx->current (or nothing, for
 * white space) and returns the new position. */
using handler = size_t (*)(oxlo_inj_sqli_context *);

/* A string delimited by delim starting at offset; with an opening quote the
 * content begins one byte later. A delimiter after an odd number of
 * backslashes is escaped (counting stops at the content's start, never
 * before the buffer), and a doubled delimiter continues the string. */
size_t read_string(oxlo_inj_sqli_context *ctx, size_t offset, char delim, bool opened, char type)
{
    // The string's start for escape counting is start, not offset, so a backslash before the
    // opening quote never escapes anything.
    const char *s = ctx->s;
    size_t n = ctx->slen;
    size_t start = offset + (opened ? 1 : 0);
    size_t q = start;
    // Each pass jumps with memchr to the next delimiter and then decides whether it closes the
    // string.
    while (q < n) {
        const char *hit = static_cast<const char *>(std::memchr(s + q, delim, n - q));
        if (!hit)
            break;
        size_t at = static_cast<size_t>(hit - s);
        size_t slashes = 0;
        // Counts the backslashes just before the delimiter. In ab\'cd' the first quote has one and
        // is skipped; the second has none and closes the string.
        while (at - slashes > start && s[at - slashes - 1] == '\\')
            slashes++;
        if (slashes % 2 == 1) {
            q = at + 1;
            continue;
        }
        // A doubled delimiter, as in 'it''s', is kept inside the string and the scan resumes after
        // the pair.
        if (at + 1 < n && s[at + 1] == delim) {
            q = at + 2;
            continue;
        }
        // The value leaves the quotes out. str_open is 0 when the string began before the text (a
        // quote context), so the fingerprint checks can tell such strings apart.
        token_set(ctx->current, type, offset, at - start, s + start);
        ctx->current->str_open = opened ? delim : 0;
        ctx->current->str_close = delim;
        return at + 1;
    }
    // No closing delimiter: the string runs to the end, and str_close 0 records that it never
    // closed.
    token_set(ctx->current, type, offset, n - start, s + start);
    ctx->current->str_open = opened ? delim : 0;
    ctx->current->str_close = 0;
    return n;
}

// Sets no type, so the loop in oxlo_inj_sqli_tokenize goes on to the next byte.
size_t parse_white(oxlo_inj_sqli_context *ctx) { return ctx->pos + 1; }

// The byte itself becomes the type: '(' gives T_LEFTPAREN, ';' gives T_SEMICOLON.
size_t parse_char(oxlo_inj_sqli_context *ctx)
{
    token_set(ctx->current, ctx->s[ctx->pos], ctx->pos, 1, ctx->s + ctx->pos);
    return ctx->pos + 1;
}

size_t parse_operator1(oxlo_inj_sqli_context *ctx)
{
    token_set(ctx->current, T_OPERATOR, ctx->pos, 1, ctx->s + ctx->pos);
    return ctx->pos + 1;
}

size_t parse_unknown(oxlo_inj_sqli_context *ctx)
{
    token_set(ctx->current, T_UNKNOWN, ctx->pos, 1, ctx->s + ctx->pos);
    return ctx->pos + 1;
}

// The newline ends the comment and is consumed, but it is not part of the token's value.
size_t parse_eol_comment(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    const char *nl = static_cast<const char *>(std::memchr(s + pos, '\n', ctx->slen - pos));
    if (!nl) {
        token_set(ctx->current, T_COMMENT, pos, ctx->slen - pos, s + pos);
        return ctx->slen;
    }
    size_t end = static_cast<size_t>(nl - s);
    token_set(ctx->current, T_COMMENT, pos, end - pos, s + pos);
    return end + 1;
}

// "<=>" is tried first because the lookup sees only two bytes. Then a two-byte pair the table
// knows (its type may be an operator or logic). Then a lone ':' as a colon. Otherwise one operator
// byte.
size_t parse_operator2(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t left = ctx->slen - pos;
    if (left >= 3 && s[pos] == '<' && s[pos + 1] == '=' && s[pos + 2] == '>') {
        token_set(ctx->current, T_OPERATOR, pos, 3, s + pos);
        return pos + 3;
    }
    if (left >= 2) {
        char type = ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_OPERATOR, s + pos, 2);
        if (type) {
            token_set(ctx->current, type, pos, 2, s + pos);
            return pos + 2;
        }
    }
    if (s[pos] == ':') {
        token_set(ctx->current, T_COLON, pos, 1, s + pos);
        return pos + 1;
    }
    return parse_operator1(ctx);
}

size_t parse_string(oxlo_inj_sqli_context *ctx)
{
    return read_string(ctx, ctx->pos, ctx->s[ctx->pos], true, T_STRING);
}

// Counting '#' here lets oxlo_inj_sqli_detect decide, through counted_comments, whether to run the
// MySQL passes. In MySQL mode '#' opens a comment to the end of the line; otherwise it is a
// one-byte operator.
size_t parse_hash(oxlo_inj_sqli_context *ctx)
{
    ctx->stats_comment_hash++;
    if (ctx->flags & OXLO_INJ_SQLI_SQL_MYSQL) {
        ctx->stats_comment_hash++;
        return parse_eol_comment(ctx);
    }
    token_set(ctx->current, T_OPERATOR, ctx->pos, 1, "#");
    return ctx->pos + 1;
}

// "--" at the end or before white space opens a comment in every mode. "--x" opens one only under
// ANSI, and it is counted so that a MySQL pass, where it is two minus signs, is tried as well.
size_t parse_dash(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t n = ctx->slen;
    if (pos + 1 < n && s[pos + 1] == '-') {
        if (pos + 2 == n || is_white(static_cast<unsigned char>(s[pos + 2])))
            return parse_eol_comment(ctx);
        if (ctx->flags & OXLO_INJ_SQLI_SQL_ANSI) {
            ctx->stats_comment_ddx++;
            return parse_eol_comment(ctx);
        }
    }
    return parse_operator1(ctx);
}

// A '/' not followed by '*' is division. An unterminated comment runs to the end of the text.
size_t parse_slash(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t n = ctx->slen;
    if (pos + 1 >= n || s[pos + 1] != '*')
        return parse_operator1(ctx);
    size_t end = n;
    size_t close = n;
    for (size_t i = pos + 2; i + 1 < n; i++) {
        if (s[i] == '*' && s[i + 1] == '/') {
            close = i;
            end = i + 2;
            break;
        }
    }
    char type = T_COMMENT;
    if (pos + 2 < n && s[pos + 2] == '!')
        type = T_EVIL;
    for (size_t i = pos + 2; i + 1 < close && type != T_EVIL; i++)
        if (s[i] == '/' && s[i + 1] == '*')
            type = T_EVIL;
    token_set(ctx->current, type, pos, end - pos, s + pos);
    return end;
}

// "\N" is a number token of two bytes. Any other backslash stands alone, and the folder drops it
// or turns it into a number.
size_t parse_backslash(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    if (pos + 1 < ctx->slen && s[pos + 1] == 'N') {
        token_set(ctx->current, T_NUMBER, pos, 2, s + pos);
        return pos + 2;
    }
    token_set(ctx->current, T_BACKSLASH, pos, 1, s + pos);
    return pos + 1;
}

// Reads up to the next word end. '.' and '`' stay inside the word unless the first part is split
// off below.
size_t parse_word(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t end = pos;
    while (end < ctx->slen && !is_word_end(static_cast<unsigned char>(s[end])))
        end++;
    size_t wlen = end - pos;
    /* "table.column" or "name`...": a known first part is a token of its own. */
    for (size_t i = 0; i < wlen; i++) {
        char c = s[pos + i];
        if (c == '.' || c == backquote) {
            if (i > 0 && i < OXLO_INJ_SQLI_TOKEN_SIZE) {
                char type = ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_WORD, s + pos, i);
                if (type && type != T_BAREWORD) {
                    token_set(ctx->current, type, pos, i, s + pos);
                    return pos + i;
                }
            }
            break;
        }
    }
    char type = 0;
    // A word too long for a token's buffer is never looked up and stays a bare word.
    if (wlen < OXLO_INJ_SQLI_TOKEN_SIZE)
        type = ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_WORD, s + pos, wlen);
    // A fingerprint row's type never becomes a word's type.
    if (!type || type == T_FINGERPRINT)
        type = T_BAREWORD;
    token_set(ctx->current, type, pos, wlen, s + pos);
    return end;
}

// An identifier in back-quotes, such as `name`, counts as a function only if the table says so;
// otherwise it is a bare word. An empty one keeps len 0, which the '{' rule and
// oxlo_inj_sqli_fingerprint test.
size_t parse_backquote(oxlo_inj_sqli_context *ctx)
{
    size_t end = read_string(ctx, ctx->pos, backquote, true, T_BAREWORD);
    oxlo_inj_sqli_token *t = ctx->current;
    char type = t->len ? ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_WORD, t->val, t->len) : 0;
    t->type = type == T_FUNCTION ? T_FUNCTION : T_BAREWORD;
    return end;
}

// "[name]" is one bare word, brackets included. Without a ']' it runs to the end of the text.
size_t parse_bracket(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    const char *close = static_cast<const char *>(std::memchr(s + pos, ']', ctx->slen - pos));
    size_t end = close ? static_cast<size_t>(close - s) + 1 : ctx->slen;
    token_set(ctx->current, T_BAREWORD, pos, end - pos, s + pos);
    return end;
}

// Worked cases: "0x1F" and "0b101" are numbers; "0x" with no digits is a two-byte bare word;
// "1.5e3" is a number; "1e" is a bare word; ".5" is a number; a lone "." is T_DOT.
size_t parse_number(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t n = ctx->slen;
    auto at = [&](size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : 0u; };

    if (s[pos] == '0' && pos + 1 < n) {
        unsigned char p = at(pos + 1);
        bool hex = p == 'x' || p == 'X';
        bool bin = p == 'b' || p == 'B';
        if (hex || bin) {
            size_t end = pos + 2;
            while (end < n && (hex ? is_hex(at(end)) : (at(end) == '0' || at(end) == '1')))
                end++;
            if (end == pos + 2) {
                token_set(ctx->current, T_BAREWORD, pos, 2, s + pos);
                return end;
            }
            token_set(ctx->current, T_NUMBER, pos, end - pos, s + pos);
            return end;
        }
    }
    size_t end = pos;
    while (end < n && is_digit(at(end)))
        end++;
    if (at(end) == '.' && end < n) {
        end++;
        while (end < n && is_digit(at(end)))
            end++;
        // Only the '.' was consumed, with no digit before or after it, so it is a dot, as in
        // "t.col" after a split.
        if (end - pos == 1) {
            token_set(ctx->current, T_DOT, pos, 1, s + pos);
            return end;
        }
    }
    char type = T_NUMBER;
    if (end < n && (at(end) == 'e' || at(end) == 'E')) {
        end++;
        if (end < n && (at(end) == '+' || at(end) == '-'))
            end++;
        size_t digits = end;
        while (end < n && is_digit(at(end)))
            end++;
        // An exponent marker with no digits after it makes the run a bare word, so "1e" and "1e+"
        // do not count as numbers.
        if (end == digits)
            type = T_BAREWORD;
    }
    // A d/D/f/F suffix joins the number only before the end, white space, ';', 'u' or 'U'. So "1f
    // " takes it, while in "1fa" the letters start a new word.
    if (type == T_NUMBER && end < n && std::strchr("dDfF", static_cast<int>(at(end))) && at(end)) {
        unsigned char next = at(end + 1);
        if (end + 1 == n || is_white(next) || next == ';' || next == 'u' || next == 'U')
            end++;
    }
    token_set(ctx->current, type, pos, end - pos, s + pos);
    return end;
}

// '$' forms: "$$...$$" and "$tag$...$tag$" are strings, "$1,000.50" is a number, "$." and any
// other "$word" are words, and a final lone '$' is a bare word.
size_t parse_money(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t n = ctx->slen;
    if (pos + 1 >= n) {
        token_set(ctx->current, T_BAREWORD, pos, 1, s + pos);
        return n;
    }
    unsigned char c = static_cast<unsigned char>(s[pos + 1]);
    if (c == '$') {
        /* $$...$$ */
        for (size_t i = pos + 2; i + 1 < n; i++) {
            if (s[i] == '$' && s[i + 1] == '$') {
                // The value leaves out both "$$" pairs. The token's pos is the first '$'.
                token_set(ctx->current, T_STRING, pos, i - pos - 2, s + pos + 2);
                ctx->current->str_open = '$';
                ctx->current->str_close = '$';
                return i + 2;
            }
        }
        token_set(ctx->current, T_STRING, pos, n - pos - 2, s + pos + 2);
        ctx->current->str_open = '$';
        return n;
    }
    if (c == '.')
        return parse_word(ctx);
    if (is_digit(c) || c == ',') {
        size_t end = pos + 1;
        while (end < n && (is_digit(static_cast<unsigned char>(s[end])) || s[end] == '.' || s[end] == ','))
            end++;
        token_set(ctx->current, T_NUMBER, pos, end - pos, s + pos);
        return end;
    }
    /* $tag$...$tag$ */
    size_t tag_end = pos + 1;
    while (tag_end < n && is_letter(static_cast<unsigned char>(s[tag_end])))
        tag_end++;
    // "$ab" with no closing '$' is not a tag, so the text is read as a word.
    if (tag_end == pos + 1 || tag_end >= n || s[tag_end] != '$')
        return parse_word(ctx);
    // tag_len counts both dollar signs: for "$ab$" it is 4, and the body ends at the next "$ab$".
    size_t tag_len = tag_end + 1 - pos;
    size_t body = tag_end + 1;
    for (size_t i = body; i + tag_len <= n; i++) {
        if (std::memcmp(s + i, s + pos, tag_len) == 0) {
            token_set(ctx->current, T_STRING, body, i - body, s + body);
            ctx->current->str_open = '$';
            ctx->current->str_close = '$';
            return i + tag_len;
        }
    }
    token_set(ctx->current, T_STRING, body, n - body, s + body);
    ctx->current->str_open = '$';
    return n;
}

// "@x" and "@@x" are variables whose value leaves out the '@' signs. A quoted name such as @'x' is
// read as a string, with the token's pos at the quote.
size_t parse_variable(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos + 1;
    size_t n = ctx->slen;
    if (pos < n && s[pos] == '@')
        pos++;
    if (pos < n && (s[pos] == '\'' || s[pos] == '"' || s[pos] == backquote))
        return read_string(ctx, pos, s[pos], true, T_VARIABLE);
    size_t end = pos;
    while (end < n && !is_word_end(static_cast<unsigned char>(s[end])) && s[end] != '.' && s[end] != backquote)
        end++;
    token_set(ctx->current, T_VARIABLE, ctx->pos, end - pos, s + pos);
    return end;
}

/* Q'<d>...<d>' with a delimiter of choice; brackets close with their pair. */
size_t parse_qstring_at(oxlo_inj_sqli_context *ctx, size_t pos, bool *matched)
{
    const char *s = ctx->s;
    size_t n = ctx->slen;
    *matched = false;
    if (pos + 2 >= n || s[pos + 1] != '\'')
        return pos;
    unsigned char open = static_cast<unsigned char>(s[pos + 2]);
    // White space or a control byte cannot be the delimiter. *matched stays false and the caller
    // reads a word.
    if (open <= ' ')
        return pos;
    char close = static_cast<char>(open);
    if (open == '(') close = ')';
    else if (open == '[') close = ']';
    else if (open == '{') close = '}';
    else if (open == '<') close = '>';
    *matched = true;
    size_t body = pos + 3;
    for (size_t i = body; i + 1 < n; i++) {
        if (s[i] == close && s[i + 1] == '\'') {
            token_set(ctx->current, T_STRING, pos, i - body, s + body);
            ctx->current->str_open = '\'';
            ctx->current->str_close = '\'';
            return i + 2;
        }
    }
    token_set(ctx->current, T_STRING, pos, n - body, s + body);
    ctx->current->str_open = '\'';
    return n;
}

size_t parse_qstring(oxlo_inj_sqli_context *ctx)
{
    bool matched;
    size_t end = parse_qstring_at(ctx, ctx->pos, &matched);
    return matched ? end : parse_word(ctx);
}

// N'...' is an ordinary string and Nq'...' a delimited one. Any other text starting with n or N is
// a word.
size_t parse_nstring(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    if (pos + 1 < ctx->slen && s[pos + 1] == '\'')
        return read_string(ctx, pos + 1, '\'', true, T_STRING);
    if (pos + 1 < ctx->slen && (s[pos + 1] == 'q' || s[pos + 1] == 'Q')) {
        bool matched;
        size_t end = parse_qstring_at(ctx, pos + 1, &matched);
        if (matched)
            return end;
    }
    return parse_word(ctx);
}

// E'...' is a string whose escapes read_string honours like any other. Otherwise a word.
size_t parse_estring(oxlo_inj_sqli_context *ctx)
{
    size_t pos = ctx->pos;
    if (pos + 1 < ctx->slen && ctx->s[pos + 1] == '\'')
        return read_string(ctx, pos + 1, '\'', true, T_STRING);
    return parse_word(ctx);
}

// U&'...' is a string. Otherwise a word.
size_t parse_ustring(oxlo_inj_sqli_context *ctx)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    if (pos + 2 < ctx->slen && s[pos + 1] == '&' && s[pos + 2] == '\'')
        return read_string(ctx, pos + 2, '\'', true, T_STRING);
    return parse_word(ctx);
}

/* b'0101' and x'1f': a quoted run of the allowed digits is a number. */
size_t parse_quoted_digits(oxlo_inj_sqli_context *ctx, bool hex)
{
    const char *s = ctx->s;
    size_t pos = ctx->pos;
    size_t n = ctx->slen;
    if (pos + 1 >= n || s[pos + 1] != '\'')
        return parse_word(ctx);
    size_t end = pos + 2;
    while (end < n && (hex ? is_hex(static_cast<unsigned char>(s[end])) : (s[end] == '0' || s[end] == '1')))
        end++;
    if (end >= n || s[end] != '\'')
        return parse_word(ctx);
    token_set(ctx->current, T_NUMBER, pos, end + 1 - pos, s + pos);
    return end + 1;
}

size_t parse_bstring(oxlo_inj_sqli_context *ctx) { return parse_quoted_digits(ctx, false); }
size_t parse_xstring(oxlo_inj_sqli_context *ctx) { return parse_quoted_digits(ctx, true); }

// Filled in order, so later assignments override earlier ones. All bytes start as words, bytes
// 0..32, 127 and 160 then become white space, and the letters listed at the end turn string
// prefixes into their own handlers.
struct char_table {
    handler h[256];
    constexpr void on(char c, handler f) { h[static_cast<unsigned char>(c)] = f; }
    constexpr char_table() : h()
    {
        for (int c = 0; c < 256; c++)
            h[c] = parse_word;
        for (int c = 0; c <= 32; c++)
            h[c] = parse_white;
        h[127] = parse_white;
        h[160] = parse_white;
        for (unsigned char c : {'!', '&', '*', ':', '<', '=', '>', '|'})
            h[c] = parse_operator2;
        for (unsigned char c : {'%', '+', '^', '~'})
            h[c] = parse_operator1;
        on('"', parse_string);
        on('\'', parse_string);
        on('#', parse_hash);
        on('$', parse_money);
        for (unsigned char c : {'(', ')', ',', ';', '{', '}'})
            h[c] = parse_char;
        on('-', parse_dash);
        on('.', parse_number);
        for (int c = '0'; c <= '9'; c++)
            h[c] = parse_number;
        on('/', parse_slash);
        on('?', parse_unknown);
        on(']', parse_unknown);
        on('@', parse_variable);
        on('B', parse_bstring);
        on('b', parse_bstring);
        on('E', parse_estring);
        on('e', parse_estring);
        on('N', parse_nstring);
        on('n', parse_nstring);
        on('Q', parse_qstring);
        on('q', parse_qstring);
        on('U', parse_ustring);
        on('u', parse_ustring);
        on('X', parse_xstring);
        on('x', parse_xstring);
        on('[', parse_bracket);
        on('\\', parse_backslash);
        on('`', parse_backquote);
    }
};

// Built at compile time: no start-up code runs and the table is read-only, so several contexts can
// share it.
constexpr char_table char_handlers;

/* ---- folding ----------------------------------------------------------- */

const char *const function_words[] = {"USER_ID", "USER_NAME", "DATABASE", "PASSWORD", "USER",
                                      "CURRENT_USER", "CURRENT_DATE", "CURRENT_TIME",
                                      "CURRENT_TIMESTAMP", "LOCALTIME", "LOCALTIMESTAMP"};

// The test ignores case. Used by the rule that turns such a word before '(' into a function.
bool is_function_word(const char *val)
{
    for (const char *w : function_words)
        if (equals_ci(val, w))
            return true;
    return false;
}

// Slots [0, left) are settled and stay in the fingerprint; slots [left, pos) are still open to the
// rules; pos is the next slot tokenize fills.
struct folder {
    oxlo_inj_sqli_context *ctx;
    oxlo_inj_sqli_token *v;
    size_t pos = 0;    /* next free slot */
    size_t left = 0;   /* tokens settled */
    bool more = true;
    oxlo_inj_sqli_token last_comment{};

    /* Removes token i, shifting the ones after it down. */
    void remove(size_t i)
    {
        // Later tokens move down one place and the slot that falls free is cleared, so slots past
        // pos always read as type 0.
        for (size_t j = i; j + 1 < pos; j++)
            v[j] = v[j + 1];
        pos--;
        token_clear(&v[pos]);
        ctx->stats_folds++;
    }

    /* Reads until `want` tokens are unsettled, into slots up to 5. */
    void read_until(size_t want)
    {
        // Stops at MAX_TOKENS + 1 tokens, one more than a fingerprint holds, so run can see what
        // follows a five-token shape.
        while (more && pos <= OXLO_INJ_SQLI_MAX_TOKENS && pos - left < want) {
            ctx->current = &v[pos];
            more = oxlo_inj_sqli_tokenize(ctx) != 0;
            if (!more)
                break;
            // Comments are not stored in the stream. Only the latest one is remembered, and any
            // later token forgets it, so a comment counts only when it comes last.
            if (ctx->current->type == T_COMMENT) {
                last_comment = *ctx->current;
                token_clear(ctx->current);
            } else {
                last_comment.type = 0;
                pos++;
            }
        }
    }

    // When the first five tokens form one of these shapes, such as "1,(1)", run keeps only the
    // first token and folding starts again.
    bool five_token_shape() const
    {
        char a = v[0].type, b = v[1].type, c = v[2].type, d = v[3].type, e = v[4].type;
        return (a == T_NUMBER && (b == T_OPERATOR || b == T_COMMA) && c == T_LEFTPAREN &&
                d == T_NUMBER && e == T_RIGHTPAREN) ||
               (a == T_BAREWORD && b == T_OPERATOR && c == T_LEFTPAREN &&
                (d == T_BAREWORD || d == T_NUMBER) && e == T_RIGHTPAREN) ||
               (a == T_NUMBER && b == T_RIGHTPAREN && c == T_COMMA && d == T_LEFTPAREN &&
                e == T_NUMBER) ||
               (a == T_BAREWORD && b == T_RIGHTPAREN && c == T_OPERATOR && d == T_LEFTPAREN &&
                e == T_BAREWORD);
    }

    /* 1: a rule changed the tokens, look again; 0: none applies; -1: stop. */
    int two_token_rules();
    // Both rule sets look only at slots from left on, and the caller's loop looks again after
    // every change.
    int three_token_rules();
    int run();
};

// Rules are tried in order and the first match wins, so a pair changes at most once per call.
int folder::two_token_rules()
{
    oxlo_inj_sqli_token *a = &v[left], *b = &v[left + 1];
    // Two strings in a row count as one.
    if (a->type == T_STRING && b->type == T_STRING) {
        remove(left + 1);
        return 1;
    }
    if (a->type == T_SEMICOLON && b->type == T_SEMICOLON) {
        remove(left + 1);
        return 1;
    }
    // After dropping a unary or type token behind an operator, the scan restarts at slot 0,
    // because the drop can bring together tokens that were already passed.
    if ((a->type == T_OPERATOR || a->type == T_LOGIC) && (is_unary(b) || b->type == T_SQLTYPE)) {
        remove(left + 1);
        left = 0;
        return 1;
    }
    if (a->type == T_LEFTPAREN && is_unary(b)) {
        remove(left + 1);
        return 1;
    }
    // Both types come from these sets. If the table knows the two values joined by one space, they
    // become one token of the table's type. Otherwise the pair falls through to the later rules.
    if (type_in(a->type, "knoUfETt") && type_in(b->type, "knoUfETt&")) {
        size_t joined = a->len + 1 + b->len;
        if (joined < OXLO_INJ_SQLI_TOKEN_SIZE) {
            char text[OXLO_INJ_SQLI_TOKEN_SIZE];
            std::memcpy(text, a->val, a->len);
            text[a->len] = ' ';
            std::memcpy(text + a->len + 1, b->val, b->len);
            char type = ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_WORD, text, joined);
            if (type && type != T_FINGERPRINT) {
                token_set(a, type, a->pos, joined, text);
                remove(left + 1);
                return 1;
            }
        }
    }
    // "; IF" marks T-SQL: the IF becomes T_TSQL.
    if (a->type == T_SEMICOLON && b->type == T_FUNCTION && equals_ci(b->val, "IF")) {
        b->type = T_TSQL;
        return 1;
    }
    if ((a->type == T_BAREWORD || a->type == T_VARIABLE) && b->type == T_LEFTPAREN &&
        is_function_word(a->val)) {
        a->type = T_FUNCTION;
        return 1;
    }
    // IN or NOT IN followed by '(' works as an operator; without '(' it is a bare word.
    if (a->type == T_KEYWORD && (equals_ci(a->val, "IN") || equals_ci(a->val, "NOT IN"))) {
        a->type = b->type == T_LEFTPAREN ? T_OPERATOR : T_BAREWORD;
        return 1;
    }
    if (a->type == T_OPERATOR && (equals_ci(a->val, "LIKE") || equals_ci(a->val, "NOT LIKE")) &&
        b->type == T_LEFTPAREN) {
        a->type = T_FUNCTION;
        return 1;
    }
    // A type word in front of a name, number, type, '(', function, variable or string is dropped.
    if (a->type == T_SQLTYPE && type_in(b->type, "n1t(fvs")) {
        remove(left);
        return 1;
    }
    // A bare word with '_' after COLLATE becomes a type.
    if (a->type == T_COLLATE && b->type == T_BAREWORD && std::strchr(b->val, '_')) {
        b->type = T_SQLTYPE;
        return 1;
    }
    // A backslash before an arithmetic operator becomes a number; anywhere else it is dropped.
    if (a->type == T_BACKSLASH) {
        if (is_arithmetic(b)) {
            a->type = T_NUMBER;
            return 1;
        }
        remove(left);
        return 1;
    }
    // Repeated parentheses collapse: "((" reads as "(".
    if ((a->type == T_LEFTPAREN && b->type == T_LEFTPAREN) ||
        (a->type == T_RIGHTPAREN && b->type == T_RIGHTPAREN)) {
        remove(left + 1);
        return 1;
    }
    // An empty bare word after '{' (for example empty back-quotes) is marked T_EVIL. Both tokens
    // are settled and folding stops, so the fingerprint becomes "X". Any other bare word after '{'
    // is dropped together with the brace.
    if (a->type == T_LEFTBRACE && b->type == T_BAREWORD) {
        if (b->len == 0) {
            b->type = T_EVIL;
            left += 2;
            return -1;
        }
        remove(left + 1);
        remove(left);
        return 1;
    }
    // A closing brace is dropped wherever it comes second.
    if (b->type == T_RIGHTBRACE) {
        remove(left + 1);
        return 1;
    }
    return 0;
}

// Each rule either drops tokens or settles one token; 0 means none applies and run settles the
// first token.
int folder::three_token_rules()
{
    oxlo_inj_sqli_token *a = &v[left], *b = &v[left + 1], *c = &v[left + 2];
    // The third token goes before the second; in the other order the second removal would hit the
    // token after c.
    auto keep_first = [&]() {
        remove(left + 2);
        remove(left + 1);
        return 1;
    };
    // "1+1" folds to "1". The same holds below for names, variables, strings and comma lists:
    // "a,b,c" folds to "a".
    if (a->type == T_NUMBER && b->type == T_OPERATOR && c->type == T_NUMBER)
        return keep_first();
    // Two operators around anything but '(' fold into the first.
    if (a->type == T_OPERATOR && b->type != T_LEFTPAREN && c->type == T_OPERATOR)
        return keep_first();
    if (a->type == T_LOGIC && c->type == T_LOGIC)
        return keep_first();
    if (a->type == T_VARIABLE && b->type == T_OPERATOR && type_in(c->type, "v1n"))
        return keep_first();
    if (type_in(a->type, "n1") && b->type == T_OPERATOR && type_in(c->type, "1n"))
        return keep_first();
    // A cast such as "x::int" folds into x.
    if (type_in(a->type, "n1vs") && b->type == T_OPERATOR && std::strcmp(b->val, "::") == 0 &&
        c->type == T_SQLTYPE)
        return keep_first();
    if (type_in(a->type, "n1sv") && b->type == T_COMMA && type_in(c->type, "1nsv"))
        return keep_first();
    // A unary operator between an expression, group keyword or comma and '(' is dropped.
    if (type_in(a->type, "EB,") && is_unary(b) && c->type == T_LEFTPAREN) {
        remove(left + 1);
        return 1;
    }
    if (type_in(a->type, "kEB") && is_unary(b) && type_in(c->type, "1nvsf")) {
        remove(left + 1);
        return 1;
    }
    if (a->type == T_COMMA && is_unary(b) && type_in(c->type, "1nvs")) {
        remove(left + 1);
        /* Backing up three places never goes before the first token. */
        left = left >= 3 ? left - 3 : 0;
        return 1;
    }
    // After a comma, a unary operator in front of a function is dropped.
    if (a->type == T_COMMA && is_unary(b) && c->type == T_FUNCTION) {
        remove(left + 1);
        return 1;
    }
    // "t.col" folds to t. After an expression, only the dot is dropped.
    if (a->type == T_BAREWORD && b->type == T_DOT && c->type == T_BAREWORD)
        return keep_first();
    if (a->type == T_EXPRESSION && b->type == T_DOT && c->type == T_BAREWORD) {
        remove(left + 1);
        return 1;
    }
    if (a->type == T_FUNCTION && b->type == T_LEFTPAREN && c->type != T_RIGHTPAREN &&
        equals_ci(a->val, "USER")) {
        /* Settle it as a bare word: looking at it again would turn "USER ("
         * back into a function, and the two rules would undo each other
         * for ever. */
        a->type = T_BAREWORD;
        // The bare word is settled, so the function-word rule cannot see it again.
        left++;
        return 1;
    }
    return 0;
}

int folder::run()
{
    v = ctx->tokenvec;
    // Every slot starts empty, so leftovers from the previous pass never reach the fingerprint.
    for (int i = 0; i < OXLO_INJ_SQLI_TOKEN_SLOTS; i++)
        token_clear(&v[i]);
    last_comment.type = 0;

    /* Leading comments, '(', types and unary operators say nothing. */
    ctx->current = &v[0];
    // Each skipped token is overwritten in v[0]. If the text holds nothing else, the result is 0
    // tokens and the fingerprint is empty.
    for (;;) {
        if (!oxlo_inj_sqli_tokenize(ctx))
            return 0;
        char t = ctx->current->type;
        if (!(t == T_COMMENT || t == T_LEFTPAREN || t == T_SQLTYPE || is_unary(ctx->current)))
            break;
    }
    // v[0] holds the first meaningful token, so reading continues at slot 1.
    pos = 1;
    left = 0;
    more = true;

    for (;;) {
        // If a sixth token was read, it moves to v[1] behind the kept first token; otherwise only
        // v[0] stays. In both cases the rules run again from the start.
        if (pos >= OXLO_INJ_SQLI_MAX_TOKENS && five_token_shape()) {
            ctx->stats_folds += 4;
            if (pos > OXLO_INJ_SQLI_MAX_TOKENS) {
                v[1] = v[OXLO_INJ_SQLI_MAX_TOKENS];
                for (size_t j = 2; j < pos; j++)
                    token_clear(&v[j]);
                pos = 2;
            } else {
                for (size_t j = 1; j < pos; j++)
                    token_clear(&v[j]);
                pos = 1;
            }
            left = 0;
        }
        // A full fingerprint is settled and the remaining text is never read.
        if (left >= OXLO_INJ_SQLI_MAX_TOKENS)
            break;
        read_until(2);
        // The input is used up: everything left is settled as it stands.
        if (pos - left < 2) {
            left = pos;
            break;
        }
        int r = two_token_rules();
        if (r < 0)
            break;
        if (r > 0)
            continue;
        read_until(3);
        // Fewer than three tokens remain. They are settled, and the next round ends the loop at
        // the two-token check.
        if (pos - left < 3) {
            left = pos;
            continue;
        }
        if (three_token_rules() > 0)
            continue;
        left++;
    }
    if (left > OXLO_INJ_SQLI_MAX_TOKENS)
        left = OXLO_INJ_SQLI_MAX_TOKENS;
    // A comment that ended the text is added as the last letter if there is room, giving
    // fingerprints such as "1c".
    if (left < OXLO_INJ_SQLI_MAX_TOKENS && last_comment.type == T_COMMENT) {
        v[left] = last_comment;
        left++;
    }
    return static_cast<int>(left);
}

/* A plain substring search over the first n bytes of s. */
bool my_memmem(const char *s, size_t n, const char *needle)
{
    size_t m = std::strlen(needle);
    if (m == 0 || n < m)
        return m == 0;
    for (size_t i = 0; i + m <= n; i++)
        if (std::memcmp(s + i, needle, m) == 0)
            return true;
    return false;
}

// Each call makes a new fingerprint with these flags and asks ctx->lookup about it; with the
// default lookup, a hit means listed and not cleared.
bool pass_hit(oxlo_inj_sqli_context *ctx, int flags)
{
    const char *fp = oxlo_inj_sqli_fingerprint(ctx, flags);
    return ctx->lookup(ctx, OXLO_INJ_SQLI_LOOKUP_FINGERPRINT, fp, std::strlen(fp)) != 0;
}

// Reads the counts of the pass just run, so a MySQL pass is tried only when the ANSI pass before
// it met '#' or "--x".
bool counted_comments(const oxlo_inj_sqli_context *ctx)
{
    return ctx->stats_comment_ddx > 0 || ctx->stats_comment_hash > 0;
}

} // namespace

extern "C" {

// A null text gets length 0, so tokenize and detect find nothing. Flags 0 mean no quote context
// and ANSI comments.
void oxlo_inj_sqli_state_init(oxlo_inj_sqli_context *ctx, const char *text, size_t length, int flags)
{
    std::memset(ctx, 0, sizeof *ctx);
    ctx->s = text;
    ctx->slen = text ? length : 0;
    ctx->lookup = default_lookup;
    ctx->flags = flags ? flags : OXLO_INJ_SQLI_QUOTE_NONE | OXLO_INJ_SQLI_SQL_ANSI;
    ctx->current = &ctx->tokenvec[0];
}

// Clears the position, counts, tokens and fingerprint for a new pass, but keeps the text, the
// lookup and the user data.
void oxlo_inj_sqli_state_reset(oxlo_inj_sqli_context *ctx, int flags)
{
    oxlo_inj_sqli_lookup_fn fn = ctx->lookup;
    void *userdata = ctx->userdata;
    oxlo_inj_sqli_state_init(ctx, ctx->s, ctx->slen, flags);
    ctx->lookup = fn ? fn : default_lookup;
    ctx->userdata = userdata;
}

void oxlo_inj_sqli_set_lookup(oxlo_inj_sqli_context *ctx, oxlo_inj_sqli_lookup_fn fn, void *userdata)
{
    ctx->lookup = fn ? fn : default_lookup;
    ctx->userdata = userdata;
}

// Writes one token to ctx->current and returns 1, or returns 0 at the end of the text.
int oxlo_inj_sqli_tokenize(oxlo_inj_sqli_context *ctx)
{
    if (ctx->slen == 0)
        return 0;
    oxlo_inj_sqli_token *t = ctx->current;
    token_clear(t);
    // With a quote context, the text up to the first unescaped quote of that kind is read as one
    // string with str_open 0. With the single-quote flag, "x' = 'y" starts with the string x.
    if (ctx->pos == 0 && (ctx->flags & (OXLO_INJ_SQLI_QUOTE_SINGLE | OXLO_INJ_SQLI_QUOTE_DOUBLE))) {
        char delim = (ctx->flags & OXLO_INJ_SQLI_QUOTE_SINGLE) ? '\'' : '"';
        ctx->pos = read_string(ctx, 0, delim, false, T_STRING);
        ctx->stats_tokens++;
        return 1;
    }
    // White space sets no type, so the loop skips over it. Text that holds only white space gives
    // 0.
    while (ctx->pos < ctx->slen) {
        unsigned char c = static_cast<unsigned char>(ctx->s[ctx->pos]);
        ctx->pos = char_handlers.h[c](ctx);
        if (t->type) {
            ctx->stats_tokens++;
            return 1;
        }
    }
    return 0;
}

// A new folder for each call: no state from an earlier call carries over.
int oxlo_inj_sqli_fold(oxlo_inj_sqli_context *ctx)
{
    folder f;
    f.ctx = ctx;
    return f.run();
}

// Resets the context, so each call is a complete pass over the text with these flags.
const char *oxlo_inj_sqli_fingerprint(oxlo_inj_sqli_context *ctx, int flags)
{
    oxlo_inj_sqli_state_reset(ctx, flags);
    int n = oxlo_inj_sqli_fold(ctx);
    oxlo_inj_sqli_token *v = ctx->tokenvec;
    /* An unclosed, empty back-quote at the end works like a comment. */
    if (n > 2 && v[n - 1].type == T_BAREWORD && v[n - 1].str_open == backquote && v[n - 1].len == 0 &&
        v[n - 1].str_close == 0)
        v[n - 1].type = T_COMMENT;
    // The fingerprint is the type letters of the folded tokens in order, one per token.
    for (int i = 0; i < n; i++)
        ctx->fingerprint[i] = v[i].type;
    ctx->fingerprint[n] = '\0';
    // Any T_EVIL token makes the fingerprint just "X", and slot 0 holds the only token.
    if (std::strchr(ctx->fingerprint, T_EVIL)) {
        std::memset(ctx->fingerprint, 0, sizeof ctx->fingerprint);
        ctx->fingerprint[0] = T_EVIL;
        token_clear(&v[0]);
        token_set(&v[0], T_EVIL, 0, 1, "X");
        v[1].type = 0;
    }
    return ctx->fingerprint;
}

// The key is '0' followed by the fingerprint's letters in upper case: "s&1" gives "0S&1", 4 bytes.
// Folding the case makes 't' and 'T' give the same key.
int oxlo_inj_sqli_blacklisted(oxlo_inj_sqli_context *ctx)
{
    size_t n = std::strlen(ctx->fingerprint);
    if (n < 1)
        return 0;
    char key[OXLO_INJ_SQLI_MAX_TOKENS + 2];
    key[0] = '0';
    for (size_t i = 0; i < n && i < OXLO_INJ_SQLI_MAX_TOKENS; i++)
        key[i + 1] = static_cast<char>(upper(static_cast<unsigned char>(ctx->fingerprint[i])));
    // The key is one byte longer than the fingerprint, with at most MAX_TOKENS letters.
    size_t key_len = n < OXLO_INJ_SQLI_MAX_TOKENS ? n + 1 : OXLO_INJ_SQLI_MAX_TOKENS + 1;
    if (table_search(key, key_len) == T_FINGERPRINT)
        return 1;
    // The return value and ctx->reason record that the fingerprint is not listed.
    ctx->reason = __LINE__;
    return 0;
}

// 1 keeps the hit. 0 clears it and sets ctx->reason to the check that cleared it.
int oxlo_inj_sqli_not_whitelisted(oxlo_inj_sqli_context *ctx)
{
    const char *fp = ctx->fingerprint;
    const oxlo_inj_sqli_token *v = ctx->tokenvec;
    size_t n = std::strlen(fp);
    // Fingerprints of one letter are always kept.
    if (n <= 1)
        return 1;
    // A trailing comment is kept whenever "sp_password" appears anywhere in the text.
    if (fp[n - 1] == T_COMMENT && my_memmem(ctx->s, ctx->slen, "sp_password"))
        return 1;
    if (n == 2) {
        // A UNION that follows a single token is cleared only when the text held exactly those two
        // tokens.
        if (fp[1] == T_UNION)
            return ctx->stats_tokens == 2 ? (ctx->reason = __LINE__, 0) : 1;
        if (v[1].val[0] == '#') {
            ctx->reason = __LINE__;
            return 0;
        }
        if (fp[0] == T_BAREWORD && fp[1] == T_COMMENT)
            return v[1].val[0] == '/' ? 1 : (ctx->reason = __LINE__, 0);
        if (fp[0] == T_NUMBER && fp[1] == T_COMMENT) {
            if (v[1].val[0] == '/' || ctx->stats_tokens > 2)
                return 1;
            size_t after = v[0].pos + v[0].len;
            if (after < ctx->slen) {
                unsigned char c = static_cast<unsigned char>(ctx->s[after]);
                if (c <= 32)
                    return 1;
                if (after + 1 < ctx->slen &&
                    ((c == '/' && ctx->s[after + 1] == '*') || (c == '-' && ctx->s[after + 1] == '-')))
                    return 1;
            }
            ctx->reason = __LINE__;
            return 0;
        }
        // A two-token fingerprint ending in a dash comment longer than "--" is cleared.
        if (v[1].len > 2 && v[1].val[0] == '-') {
            ctx->reason = __LINE__;
            return 0;
        }
        return 1;
    }
    if (n == 3) {
        // Kept only when the text seems to close the caller's quote and open one again: with the
        // single-quote flag, "x' = 'y" gives "sos", the first string has str_open 0 and str_close
        // '\'', and the last opens with '\'' and never closes.
        if (std::strcmp(fp, "sos") == 0 || std::strcmp(fp, "s&s") == 0) {
            if (v[0].str_open == 0 && v[2].str_close == 0 && v[0].str_close == v[2].str_open)
                return 1;
            ctx->reason = __LINE__;
            return 0;
        }
        // These shapes are cleared when the text holds exactly three tokens.
        for (const char *shape : {"s&n", "n&1", "1&1", "1&v", "1&s"})
            if (std::strcmp(fp, shape) == 0)
                return ctx->stats_tokens == 3 ? (ctx->reason = __LINE__, 0) : 1;
        // A keyword in the middle is kept only if it is longer than 4 bytes and begins INTO, such
        // as a joined phrase.
        if (fp[1] == T_KEYWORD) {
            if (v[1].len > 4 && compare_word(v[1].val, 4, "INTO") == 0)
                return 1;
            ctx->reason = __LINE__;
            return 0;
        }
        return 1;
    }
    return 1;
}

// The passes run in this order and stop at the first hit, so ctx->fingerprint then holds the
// fingerprint that matched.
int oxlo_inj_sqli_detect(oxlo_inj_sqli_context *ctx)
{
    if (ctx->slen == 0)
        return 0;
    const int none_ansi = OXLO_INJ_SQLI_QUOTE_NONE | OXLO_INJ_SQLI_SQL_ANSI;
    const int none_mysql = OXLO_INJ_SQLI_QUOTE_NONE | OXLO_INJ_SQLI_SQL_MYSQL;
    const int single_ansi = OXLO_INJ_SQLI_QUOTE_SINGLE | OXLO_INJ_SQLI_SQL_ANSI;
    const int single_mysql = OXLO_INJ_SQLI_QUOTE_SINGLE | OXLO_INJ_SQLI_SQL_MYSQL;
    const int double_mysql = OXLO_INJ_SQLI_QUOTE_DOUBLE | OXLO_INJ_SQLI_SQL_MYSQL;

    if (pass_hit(ctx, none_ansi))
        return 1;
    if (counted_comments(ctx) && pass_hit(ctx, none_mysql))
        return 1;
    // Quote-context passes run only when the text contains that quote. Double quotes are tried
    // under MySQL only.
    if (std::memchr(ctx->s, '\'', ctx->slen)) {
        if (pass_hit(ctx, single_ansi))
            return 1;
        if (counted_comments(ctx) && pass_hit(ctx, single_mysql))
            return 1;
    }
    if (std::memchr(ctx->s, '"', ctx->slen) && pass_hit(ctx, double_mysql))
        return 1;
    return 0;
}

// On a hit, the whole context fingerprint array is copied to fingerprint, so the buffer must hold
// sizeof ctx.fingerprint bytes. Otherwise it gets an empty string.
int oxlo_inj_sqli_check_string(const char *text, size_t length, char fingerprint[8])
{
    oxlo_inj_sqli_context ctx;
    oxlo_inj_sqli_state_init(&ctx, text, length, 0);
    int verdict = oxlo_inj_sqli_detect(&ctx);
    if (fingerprint) {
        if (verdict)
            std::memcpy(fingerprint, ctx.fingerprint, sizeof ctx.fingerprint);
        else
            fingerprint[0] = '\0';
    }
    return verdict;
}

const oxlo_inj_sqli_token *oxlo_inj_sqli_get_token(const oxlo_inj_sqli_context *ctx, int i)
{
    // Indexes 0 through MAX_TOKENS are accepted, one past a full fingerprint, matching the extra
    // slot the folder reads into.
    if (!ctx || i < 0 || i > OXLO_INJ_SQLI_MAX_TOKENS)
        return nullptr;
    return &ctx->tokenvec[i];
}

char oxlo_inj_sqli_table_lookup(const char *text, size_t length)
{
    // Searches the same table as the tokenizer, fingerprint rows included. A null text gives 0.
    return text ? table_search(text, length) : 0;
}

// Returns a string literal, so the pointer stays valid for the program's whole run.
const char *oxlo_inj_version_text(void) { return "3.9.2.60-8e70-dirty"; }

} // extern "C"
