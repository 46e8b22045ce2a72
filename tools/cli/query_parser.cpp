/*
 * Turns the text of a query into a tree of conditions, and such a tree into the engine's query
 * object. Parser first splits the text into tokens, then parseOr, parseAnd and parseUnit call each
 * other to build the tree, from the loosest binding to the tightest. After that, run either hands
 * the tree over as it is, for the caller to combine sets of hits, or has settle move the range and
 * the exclusions to where the engine takes them. An error is recorded once with its position and
 * ends the parse, as each level returns false. toSyntax expects a settled tree; describeSyntax
 * writes the engine's object out as text.
 */
#include "cli/query_parser.h"

#include <list>
#include <utility>

#include "cli/utf.h"

namespace cli {

namespace {

// A FIELD token holds the name without its colon; the value is the next token and must be glued to
// it. pos is a byte offset into the query text, used to point at errors.
struct Token {
    enum Type { WORD, QUOTED, FIELD, LPAREN, RPAREN, AND, OR, NOT, END };
    Type type = END;
    std::string text;
    size_t pos = 0;
    bool glued = false;  // directly follows the previous token, without blanks
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Changes ASCII letters only, so the bytes of UTF-8 characters stay intact and the length stays
// the same.
std::string asciiUpper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool hasBlank(const std::string& s) {
    for (char c : s)
        if (isBlank(c)) return true;
    return false;
}

// Serves for a single run: m_next, the tokens and m_onlyExclusions are not reset. It keeps
// references to the text and the options, so both must outlive it.
class Parser {
public:
    Parser(const std::string& text, const QueryOptions& options) : m_text(text), m_options(options) {}

    QueryParseResult run() {
        QueryParseResult result;
        if (!tokenize()) return fail();
        // The END token is always added, so a single token means that the text was empty or blank.
        if (m_tokens.size() == 1) {
            m_error = "the query is empty";
            return fail();
        }
        QueryNode root;
        if (!parseOr("", root)) return fail();
        // The grammar stops early only at a ')' that no group is waiting for, as in "a)".
        if (peek().type != Token::END) {
            m_error = peek().type == Token::RPAREN ? "')' without a matching '('" : "unexpected '" + peek().text + "'";
            m_errorPos = peek().pos;
            return fail();
        }
        // This must come before settle, which refuses a range inside OR or NOT and a second range.
        // The tree is handed over unsettled, with its RANGE nodes still in it.
        if (needsSets(root)) {
            // Ranges inside OR or NOT, or several: the caller combines the hits of the parts.
            result.ok = true;
            result.bySets = true;
            result.hasTree = true;
            result.root = std::move(root);
            return result;
        }
        if (!settle(root, true, result.range)) return fail();
        result.ok = true;
        // The engine's exclusion needs a part to exclude from, so a query of exclusions only is
        // passed on as a list: "-a -b" gives the exclusions a and b, and a root that stands for
        // every message. settle leaves the root here as one NOT or as an AND of NOT nodes, so the
        // first child of each is the excluded condition.
        if (m_onlyExclusions) {
            if (root.kind == QueryNode::NOT) {
                result.exclusions.push_back(std::move(root.children.front()));
            } else {
                for (auto& child : root.children) result.exclusions.push_back(std::move(child.children.front()));
            }
            root = QueryNode();
            root.kind = QueryNode::ALL;
        }
        // False for "*", for a lone range and for exclusions only: there is then no condition to
        // turn into engine syntax.
        result.hasTree = root.kind != QueryNode::ALL;
        result.root = std::move(root);
        return result;
    }

private:
    // Starts from a new result, so that a range or tree filled in before the error does not reach
    // the caller.
    QueryParseResult fail() {
        QueryParseResult result;
        result.error = m_error;
        result.errorPos = m_errorPos;
        return result;
    }

    // Returns false so that a parse method can record the message and give up in one statement.
    bool error(const std::string& message, size_t pos) {
        m_error = message;
        m_errorPos = pos;
        return false;
    }

    // Splits the text at blanks, parentheses and quotes. glued says whether a token touches the
    // one before it; it matters for the value after a field and for telling an exclusion from a
    // '-' inside a text.
    bool tokenize() {
        size_t i = 0;
        bool glued = false;
        while (i < m_text.size()) {
            char c = m_text[i];
            if (isBlank(c)) {
                ++i;
                glued = false;
                continue;
            }
            Token token;
            token.pos = i;
            token.glued = glued && !m_tokens.empty();
            if (c == '(' || c == ')') {
                token.type = c == '(' ? Token::LPAREN : Token::RPAREN;
                token.text = std::string(1, c);
                ++i;
            } else if (c == '"') {
                token.type = Token::QUOTED;
                ++i;
                bool closed = false;
                while (i < m_text.size()) {
                    char q = m_text[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    // A backslash escapes only a quote or another backslash; before other
                    // characters it stays in the value, so "C:\dir" keeps it.
                    if (q == '\\' && i < m_text.size() && (m_text[i] == '"' || m_text[i] == '\\')) q = m_text[i++];
                    token.text += q;
                }
                if (!closed) return error("a quoted value is not closed", token.pos);
            } else if (c == '-' && (!token.glued || m_tokens.back().type == Token::LPAREN) && i + 1 < m_text.size() && !isBlank(m_text[i + 1]) &&
                       m_text[i + 1] != ')') {
                // "-word", "-field:value", "-(...)": an exclusion.
                token.type = Token::NOT;
                // The '-' counts as an exclusion only where a new unit can begin: at the start,
                // after a blank or after '('. In "x-y" it is part of the word, and a '-' with a
                // blank after it is a word itself.
                token.text = "-";
                ++i;
                m_tokens.push_back(token);
                glued = false;  // what follows is a unit of its own
                continue;
            } else {
                size_t start = i;
                while (i < m_text.size() && !isBlank(m_text[i]) && m_text[i] != '(' && m_text[i] != ')' &&
                       m_text[i] != '"')
                    ++i;
                std::string run = m_text.substr(start, i - start);
                // Only the first colon splits: "from:a:b" is the field from with the value "a:b".
                // A colon at the very start makes no field, so ":x" is a plain word.
                size_t colon = run.find(':');
                if (colon != std::string::npos && colon > 0) {
                    token.type = Token::FIELD;
                    token.text = run.substr(0, colon);
                    m_tokens.push_back(token);
                    // With nothing after the colon no value token is made. A quote or '(' that
                    // follows at once is then the value, as in subject:"a b"; for this, glued
                    // stays true.
                    if (colon + 1 < run.size()) {
                        Token value;
                        value.type = Token::WORD;
                        value.text = run.substr(colon + 1);
                        value.pos = start + colon + 1;
                        value.glued = true;
                        m_tokens.push_back(value);
                    }
                    glued = true;
                    continue;
                }
                // Operators are recognized in any case, so the word "or" can only be searched in
                // quotes or behind a field: the value in subject:or was already stored as a WORD
                // above.
                std::string upper = asciiUpper(run);
                if (upper == "AND") token.type = Token::AND;
                else if (upper == "OR") token.type = Token::OR;
                else if (upper == "NOT") token.type = Token::NOT;
                else token.type = Token::WORD;
                token.text = run;
            }
            m_tokens.push_back(token);
            glued = true;
        }
        // Closes the list, so that peek has a token to look at after the last one; its position
        // puts errors about a missing condition at the end of the text.
        Token end;
        end.type = Token::END;
        end.pos = m_text.size();
        m_tokens.push_back(end);
        return true;
    }

    static size_t countRanges(const QueryNode& node) {
        size_t n = node.kind == QueryNode::RANGE ? 1 : 0;
        for (const auto& child : node.children) n += countRanges(child);
        return n;
    }

    // One range that is the query or one of its AND parts is the engine's own form.
    static bool needsSets(const QueryNode& root) {
        // A lone range, or one that is a direct part of the root AND, goes to the engine: "a
        // date:1..5", with date as a range field, needs no sets. "a OR date:1..5" and "a
        // -date:1..5" do, as does any query with two ranges.
        size_t ranges = countRanges(root);
        if (ranges == 0 || root.kind == QueryNode::RANGE) return false;
        if (ranges > 1 || root.kind != QueryNode::AND) return true;
        for (const auto& child : root.children)
            if (child.kind == QueryNode::RANGE) return false;
        return true;
    }

    const Token& peek() const { return m_tokens[m_next]; }
    // No caller takes the END token: each looks at the type first, so m_next stays inside the
    // list. The references remain valid because the list does not grow after tokenize.
    const Token& take() { return m_tokens[m_next++]; }

    // Takes the children of a part of the same kind instead of the part itself, so "a (b c)"
    // becomes one AND of three. settle relies on this: below the root AND there is no second AND
    // whose parts would also count as top.
    static void append(QueryNode::Kind kind, QueryNode& into, QueryNode&& part) {
        if (part.kind == kind) {
            for (auto& child : part.children) into.children.push_back(std::move(child));
        } else {
            into.children.push_back(std::move(part));
        }
    }

    // Within FIELD:( ... ) the terms all carry that field.
    bool parseOr(const std::string& scope, QueryNode& out) {
        // OR binds loosest: "a b OR c" is (a AND b) OR c. Without an OR the single part is passed
        // up unwrapped.
        QueryNode first;
        if (!parseAnd(scope, first)) return false;
        if (peek().type != Token::OR) {
            out = std::move(first);
            return true;
        }
        QueryNode node;
        node.kind = QueryNode::OR;
        node.pos = first.pos;
        append(QueryNode::OR, node, std::move(first));
        while (peek().type == Token::OR) {
            size_t orPos = take().pos;
            // Checked here because parseAnd would report the same gap as a condition missing at
            // the end, not as an OR without its right side.
            if (!startsUnit()) return error("OR needs a condition on its right", orPos);
            QueryNode next;
            if (!parseAnd(scope, next)) return false;
            append(QueryNode::OR, node, std::move(next));
        }
        out = std::move(node);
        return true;
    }

    bool startsUnit() const {
        Token::Type t = peek().type;
        return t == Token::WORD || t == Token::QUOTED || t == Token::FIELD || t == Token::LPAREN || t == Token::NOT;
    }

    bool parseAnd(const std::string& scope, QueryNode& out) {
        if (!startsUnit()) {
            const Token& t = peek();
            if (t.type == Token::END) return error("a condition is missing at the end", t.pos);
            if (t.type == Token::RPAREN) return error("a condition is missing before ')'", t.pos);
            return error(std::string(t.type == Token::AND ? "AND" : "OR") + " needs a condition on its left", t.pos);
        }
        QueryNode first;
        if (!parseUnit(scope, first)) return false;
        QueryNode node;
        node.kind = QueryNode::AND;
        node.pos = first.pos;
        append(QueryNode::AND, node, std::move(first));
        // Two units side by side are joined as if AND stood between them, so the loop goes on
        // until an OR, a ')' or the end.
        while (peek().type == Token::AND || startsUnit()) {
            if (peek().type == Token::AND) {
                size_t andPos = take().pos;
                if (!startsUnit()) return error("AND needs a condition on its right", andPos);
            }
            QueryNode next;
            if (!parseUnit(scope, next)) return false;
            append(QueryNode::AND, node, std::move(next));
        }
        // A single unit goes up without an AND around it, so a query of one range has the RANGE
        // node as its root.
        if (node.children.size() == 1) {
            out = std::move(node.children.front());
        } else {
            out = std::move(node);
        }
        return true;
    }

    // Reads one condition: an exclusion, a group, a field with its value, or a bare word. The
    // caller must have checked startsUnit, since the first token is taken without a look at it.
    bool parseUnit(const std::string& scope, QueryNode& out) {
        const Token& t = take();
        if (t.type == Token::NOT) {
            if (!startsUnit()) return error("NOT needs a condition on its right", t.pos);
            QueryNode inner;
            // The exclusion covers just the next unit: "-a b" is (NOT a) AND b, while "-(a b)"
            // excludes the whole group.
            if (!parseUnit(scope, inner)) return false;
            out = QueryNode();
            out.kind = QueryNode::NOT;
            out.pos = t.pos;
            out.children.push_back(std::move(inner));
            return true;
        }
        if (t.type == Token::LPAREN) {
            if (!parseOr(scope, out)) return false;
            if (peek().type != Token::RPAREN) return error("'(' is not closed", t.pos);
            take();
            return true;
        }
        if (t.type == Token::FIELD) {
            if (!scope.empty()) return error("a field inside the group of field '" + scope + "'", t.pos);
            // Rewrites the token in place, and t refers to that token, so the lookups and nodes
            // below use the schema's spelling. Only the case can change, so the length of t.text
            // still gives the right error position after the colon.
            m_tokens[m_next - 1].text = canonicalField(t.text);
            const Token& v = peek();
            bool range = m_options.rangeFields.count(t.text) != 0;
            // Range fields are exempt from the list of searchable ones.
            if (!range && !checkField(t)) return false;
            if (!v.glued || (v.type != Token::WORD && v.type != Token::QUOTED && v.type != Token::LPAREN))
                return error("field '" + t.text + "' needs a value right after the ':'", t.pos + t.text.size() + 1);
            if (range) {
                if (v.type == Token::LPAREN) return error("a range takes FIELD:BEGIN..END, not a group", v.pos);
                take();
                return makeRange(t, v, out);
            }
            if (v.type == Token::LPAREN) {
                size_t groupPos = take().pos;
                QueryNode group;
                // The field becomes the scope of the group, and each term inside is built with it.
                // A further field in the group is refused above.
                if (!parseOr(t.text, group)) return false;
                if (peek().type != Token::RPAREN) return error("'(' is not closed", groupPos);
                take();
                out = mergeWords(std::move(group));
                return true;
            }
            take();
            return makeTerm(t.text, v, out);
        }
        // Inside a field's group "*" is a value like any other, not the sign for every message,
        // and termValue decides whether the field allows it.
        if (!scope.empty()) return makeTerm(scope, t, out);
        // Only the bare star means every message; a quoted one is searched as text.
        if (t.type == Token::WORD && t.text == "*") {
            out = QueryNode();
            out.kind = QueryNode::ALL;
            out.pos = t.pos;
            return true;
        }
        return makeDefault(t, out);
    }

    // Field names match in any case (Subject:patch), as the schema spells them.
    std::string canonicalField(const std::string& typed) const {
        // The first name that matches wins, in the order of the three sets. An unknown name comes
        // back as typed, so that the error message shows what the user wrote.
        std::string upper = asciiUpper(typed);
        for (const auto* names : {&m_options.searchableFields, &m_options.rangeFields, &m_options.segmentedFields})
            for (const auto& name : *names)
                if (asciiUpper(name) == upper) return name;
        return typed;
    }

    bool checkField(const Token& t) {
        // An empty list of searchable fields means no check, not that nothing can be searched.
        if (m_options.searchableFields.empty() || m_options.searchableFields.count(t.text)) return true;
        std::string list;
        for (const auto& name : m_options.searchableFields) list += (list.empty() ? "" : ", ") + name;
        return error("field '" + t.text + "' cannot be searched in table '" + m_options.table +
                         "' (searchable: " + list + ")",
                     t.pos);
    }

    bool makeRange(const Token& field, const Token& v, QueryNode& out) {
        out = QueryNode();
        out.kind = QueryNode::RANGE;
        out.field = field.text;
        out.pos = field.pos;
        size_t dots = v.text.find("..");
        // "1..5" gives begin 1 and end 5; "1.." and "..5" leave one side empty, which means open.
        // Without dots, substr takes the whole text for the beginning too, so "5" is the range
        // from 5 to 5.
        out.value = v.text.substr(0, dots);
        out.end = dots == std::string::npos ? v.text : v.text.substr(dots + 2);
        if (dots != std::string::npos && v.text.find("..", dots + 2) != std::string::npos)
            return error("a range has one '..' between BEGIN and END", v.pos);
        if (out.value.empty() && out.end.empty()) return error("a range needs BEGIN, END or both", v.pos);
        return true;
    }

    // The value of one term: "kern*" is "kern", because words match inside longer ones.
    bool termValue(const std::string& field, const Token& v, std::string& value) {
        value = v.text;
        // Quoted text is taken literally, with a star at its end kept; it only must not be empty.
        if (v.type == Token::QUOTED) {
            if (singleLine(value).empty()) return error("the quoted value is empty", v.pos);
            return true;
        }
        // The text is not empty here, as the tokenizer makes no empty WORD, so back() is allowed.
        // Fields in globFields keep their star for the engine.
        if (value.back() != '*' || m_options.globFields.count(field)) return true;
        while (!value.empty() && value.back() == '*') value.pop_back();
        if (value.empty()) return error("'*' stands alone, for every message; FIELD:* is not supported", v.pos);
        // Dropping the star is right only where words are matched inside the text. On a field
        // compared whole, "kern*" would turn into a search for exactly "kern", so it is refused.
        if (!field.empty() && !m_options.segmentedFields.count(field))
            return error("field '" + field + "' is matched whole, so '" + v.text + "' cannot match a beginning",
                         v.pos);
        return true;
    }

    bool makeTerm(const std::string& field, const Token& v, QueryNode& out) {
        out = QueryNode();
        out.field = field;
        out.pos = v.pos;
        if (!termValue(field, v, out.value)) return false;
        // A quoted single word stays an ordinary term; only text with blanks in a segmented field
        // needs its words in order.
        out.phrase = v.type == Token::QUOTED && m_options.segmentedFields.count(field) && hasBlank(out.value);
        return true;
    }

    bool makeDefault(const Token& v, QueryNode& out) {
        if (m_options.defaultFields.empty())
            return error("'" + v.text + "' names no field, and table '" + m_options.table +
                             "' has no default fields: write FIELD:" + v.text,
                         v.pos);
        QueryNode node;
        node.kind = QueryNode::OR;
        node.pos = v.pos;
        // With two default fields, a bare word becomes an OR of two terms with the same value. If
        // one of the fields refuses the value, such as a word with a trailing star, the whole
        // query fails.
        for (const auto& field : m_options.defaultFields) {
            QueryNode term;
            if (!makeTerm(field, v, term)) return false;
            node.children.push_back(std::move(term));
        }
        out = node.children.size() == 1 ? std::move(node.children.front()) : std::move(node);
        return true;
    }

    static bool singleWord(const QueryNode& n) {
        // A value with blanks, a phrase or an already merged node cannot be joined again: its
        // words would lose their order or their own way of matching.
        if (n.kind != QueryNode::TERM || n.anyWord || n.phrase || n.value.empty()) return false;
        return !hasBlank(n.value);
    }

    // FIELD:(a OR b) on a segmented field is the engine's own form: one node whose words
    // are joined with OR. Elsewhere the group stays a tree of terms.
    QueryNode mergeWords(QueryNode group) const {
        if (group.kind != QueryNode::AND && group.kind != QueryNode::OR) return group;
        // The first child's field stands for all, since the group was parsed under one scope. A
        // NOT or a nested group as first child has no field of its own, and the tree is kept.
        const std::string& field = group.children.front().field;
        if (!m_options.segmentedFields.count(field)) return group;
        std::string words;
        // In a segmented field, (a OR b) gives the value "a b" with anyWord set and (a b) the same
        // value without it. One child that is not a plain word, as in (a OR (b c)), keeps the
        // whole group a tree.
        for (const auto& child : group.children) {
            if (!singleWord(child)) return group;
            words += (words.empty() ? "" : " ") + child.value;
        }
        QueryNode merged;
        merged.field = field;
        merged.value = words;
        merged.pos = group.pos;
        merged.anyWord = group.kind == QueryNode::OR;
        return merged;
    }

    // Takes the range and "*" out of the tree and checks that each exclusion has a part
    // to exclude from. top: the node is the root or one of the root's AND parts.
    bool settle(QueryNode& node, bool top, QueryRange& range) {
        // Works on the tree in place. A part that restricts nothing becomes ALL, and the node
        // above decides what that means: AND drops it, OR becomes ALL itself, and NOT is refused.
        switch (node.kind) {
            case QueryNode::TERM:
            case QueryNode::ALL:
                return true;
            case QueryNode::RANGE:
                if (!top)
                    return error("a range of '" + node.field + "' can only be joined to the rest with AND",
                                 node.pos);
                if (!range.field.empty()) return error("the query gives a second range", node.pos);
                range.field = node.field;
                range.begin = node.value;
                range.end = node.end;
                range.pos = node.pos;
                // The range now lives in the result, so its place in the tree turns into ALL and
                // the AND above drops it.
                node = QueryNode();
                node.kind = QueryNode::ALL;
                return true;
            case QueryNode::NOT:
                if (!settle(node.children.front(), false, range)) return false;
                if (node.children.front().kind == QueryNode::ALL) return error("'-*' excludes everything", node.pos);
                if (!top) return error("an exclusion needs something to exclude from, e.g. 'openbmc -kernel'", node.pos);
                // Reached only when the whole query is one exclusion, because the AND case handles
                // its own NOT children.
                m_onlyExclusions = true;  // from every message
                return true;
            case QueryNode::OR:
                for (auto& child : node.children) {
                    if (child.kind == QueryNode::NOT)
                        return error("an exclusion inside OR excludes from nothing; join it with AND", child.pos);
                    if (!settle(child, false, range)) return false;
                }
                // One part that matches every message makes the whole OR match them: "a OR *" is
                // the same as "*".
                for (const auto& child : node.children)
                    if (child.kind == QueryNode::ALL) {
                        size_t pos = node.pos;
                        node = QueryNode();
                        node.kind = QueryNode::ALL;
                        node.pos = pos;
                        return true;
                    }
                return true;
            case QueryNode::AND:
                break;
        }
        std::vector<QueryNode> kept;
        bool positive = false;
        size_t firstNot = node.pos;
        for (auto& child : node.children) {
            if (child.kind == QueryNode::NOT) {
                // Settles what is inside the NOT, not the NOT itself: the NOT case would refuse it
                // below the top, and at the top would set m_onlyExclusions even when there is a
                // part to exclude from.
                if (!settle(child.children.front(), false, range)) return false;
                if (child.children.front().kind == QueryNode::ALL) return error("'-*' excludes everything", child.pos);
                // Remembers where the first exclusion stands, for the error below.
                if (!positive && kept.empty()) firstNot = child.pos;
            } else {
                if (!settle(child, top, range)) return false;
                if (child.kind == QueryNode::ALL) continue;
                positive = true;
            }
            kept.push_back(std::move(child));
        }
        // No part is left to exclude from, as in "-a -b" or "* -a". Only at the top can every
        // message or the range take that role.
        if (!positive && !kept.empty()) {
            if (!top) return error("an exclusion needs something to exclude from, e.g. 'openbmc -kernel'", firstNot);
            m_onlyExclusions = true;  // from every message, or from the range
            node.children = std::move(kept);
            return true;
        }
        size_t pos = node.pos;
        if (kept.empty()) {
            node = QueryNode();
            node.kind = QueryNode::ALL;
        } else if (kept.size() == 1) {
            // The child was moved into kept before, so this does not assign the node from a part
            // of itself.
            node = std::move(kept.front());
        } else {
            node.children = std::move(kept);
        }
        node.pos = pos;
        return true;
    }

    const std::string& m_text;
    const QueryOptions& m_options;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    std::string m_error;
    size_t m_errorPos = 0;
    bool m_onlyExclusions = false;
};

// Escapes the two characters that tokenize unescapes inside quotes.
std::string quoted(const std::string& value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

QueryParseResult parseQuery(const std::string& text, const QueryOptions& options) {
    return Parser(text, options).run();
}

// Expects a tree that settle has been through and that is not just ALL: ALL, RANGE and a NOT
// outside an AND have no form of their own here. A term's operator says how its words combine: in
// order, any one, or all.
QuarnQuerySyntax toSyntax(const QueryNode& node) {
    if (node.kind == QueryNode::TERM) {
        QuarnField field(toUtf16(node.field), toUtf16(node.value));
        return QuarnQuerySyntax(node.phrase ? O_PHRASE : node.anyWord ? O_OR : O_AND, field);
    }
    std::vector<const QueryNode*> positive, negative;
    for (const auto& child : node.children)
        (child.kind == QueryNode::NOT ? negative : positive).push_back(&child);
    if (node.kind == QueryNode::AND && !negative.empty()) {
        // The engine's exclusion: its first part matches and none of the others do.
        QuarnQuerySyntax syntax(O_AND_NOT);
        // The positive part must be added first, and as one: "a b -c" becomes AND_NOT(AND(a, b),
        // c). Added one by one, b would count as excluded.
        if (positive.size() == 1) {
            syntax.addQuarnQuerySyntax(toSyntax(*positive.front()));
        } else {
            QuarnQuerySyntax all(O_AND);
            for (const QueryNode* p : positive) all.addQuarnQuerySyntax(toSyntax(*p));
            syntax.addQuarnQuerySyntax(all);
        }
        // The NOT node is only a marker, so the condition inside it is what gets added.
        for (const QueryNode* n : negative) syntax.addQuarnQuerySyntax(toSyntax(n->children.front()));
        return syntax;
    }
    QuarnQuerySyntax syntax(node.kind == QueryNode::AND ? O_AND : O_OR);
    for (const auto& child : node.children) syntax.addQuarnQuerySyntax(toSyntax(child));
    return syntax;
}

std::string describeSyntax(const QuarnQuerySyntax& syntax) {
    QuarnField field = syntax.getSearchField();
    std::list<QuarnQuerySyntax> children = syntax.getSubQuarnQSList();
    std::string own;
    if (!field.getName().empty() || !field.getValue().empty())
        own = toUtf8(field.getName()) + ":" + quoted(toUtf8(field.getValue()));
    QuerySyntaxOp op = syntax.getQuarnQSOp();
    // A plain term prints as field:"value" without an operator around it, because O_AND is what
    // toSyntax gives each ordinary term.
    if (op == O_AND && children.empty() && !own.empty()) return own;
    std::string name = op == O_AND ? "AND" : op == O_OR ? "OR" : op == O_AND_NOT ? "AND_NOT" : op == O_PHRASE ? "PHRASE" : "OP?";
    std::string out = name + "(" + own;
    for (const auto& child : children) {
        // No comma right after the opening parenthesis: the operator may have no field of its own,
        // and then the first child comes first.
        if (out.back() != '(') out += ", ";
        out += describeSyntax(child);
    }
    return out + ")";
}

}  // namespace cli
