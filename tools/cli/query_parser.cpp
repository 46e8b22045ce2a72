#include "cli/query_parser.h"

#include <utility>

#include "cli/utf.h"

namespace cli {

namespace {

struct Token {
    enum Type { WORD, QUOTED, FIELD, LPAREN, RPAREN, AND, OR, END };
    Type type = END;
    std::string text;
    size_t pos = 0;
    bool glued = false;  // directly follows the previous token, without blanks
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Parser {
public:
    Parser(const std::string& text, const QueryOptions& options) : m_text(text), m_options(options) {}

    QueryParseResult run() {
        QueryParseResult result;
        if (!tokenize()) return fail();
        if (m_tokens.size() == 1) {
            m_error = "the query is empty";
            return fail();
        }
        QueryNode root;
        if (!parseOr("", root)) return fail();
        if (peek().type != Token::END) {
            m_error = peek().type == Token::RPAREN ? "')' without a matching '('" : "unexpected '" + peek().text + "'";
            m_errorPos = peek().pos;
            return fail();
        }
        result.ok = true;
        result.root = std::move(root);
        return result;
    }

private:
    QueryParseResult fail() {
        QueryParseResult result;
        result.error = m_error;
        result.errorPos = m_errorPos;
        return result;
    }

    bool error(const std::string& message, size_t pos) {
        m_error = message;
        m_errorPos = pos;
        return false;
    }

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
                    if (q == '\\' && i < m_text.size() && (m_text[i] == '"' || m_text[i] == '\\')) q = m_text[i++];
                    token.text += q;
                }
                if (!closed) return error("a quoted value is not closed", token.pos);
            } else {
                size_t start = i;
                while (i < m_text.size() && !isBlank(m_text[i]) && m_text[i] != '(' && m_text[i] != ')' &&
                       m_text[i] != '"')
                    ++i;
                std::string run = m_text.substr(start, i - start);
                size_t colon = run.find(':');
                if (colon != std::string::npos && colon > 0) {
                    token.type = Token::FIELD;
                    token.text = run.substr(0, colon);
                    m_tokens.push_back(token);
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
                if (run == "AND") token.type = Token::AND;
                else if (run == "OR") token.type = Token::OR;
                else if (run == "NOT") return error("NOT is not supported: the engine cannot exclude matches", start);
                else token.type = Token::WORD;
                token.text = run;
            }
            m_tokens.push_back(token);
            glued = true;
        }
        Token end;
        end.type = Token::END;
        end.pos = m_text.size();
        m_tokens.push_back(end);
        return true;
    }

    const Token& peek() const { return m_tokens[m_next]; }
    const Token& take() { return m_tokens[m_next++]; }

    static void append(QueryNode::Kind kind, QueryNode& into, QueryNode&& part) {
        if (part.kind == kind) {
            for (auto& child : part.children) into.children.push_back(std::move(child));
        } else {
            into.children.push_back(std::move(part));
        }
    }

    // Within FIELD:( ... ) the terms all carry that field.
    bool parseOr(const std::string& scope, QueryNode& out) {
        QueryNode first;
        if (!parseAnd(scope, first)) return false;
        if (peek().type != Token::OR) {
            out = std::move(first);
            return true;
        }
        QueryNode node;
        node.kind = QueryNode::OR;
        append(QueryNode::OR, node, std::move(first));
        while (peek().type == Token::OR) {
            size_t orPos = take().pos;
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
        return t == Token::WORD || t == Token::QUOTED || t == Token::FIELD || t == Token::LPAREN;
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
        append(QueryNode::AND, node, std::move(first));
        while (peek().type == Token::AND || startsUnit()) {
            if (peek().type == Token::AND) {
                size_t andPos = take().pos;
                if (!startsUnit()) return error("AND needs a condition on its right", andPos);
            }
            QueryNode next;
            if (!parseUnit(scope, next)) return false;
            append(QueryNode::AND, node, std::move(next));
        }
        if (node.children.size() == 1) {
            out = std::move(node.children.front());
        } else {
            out = std::move(node);
        }
        return true;
    }

    bool parseUnit(const std::string& scope, QueryNode& out) {
        const Token& t = take();
        if (t.type == Token::LPAREN) {
            if (!parseOr(scope, out)) return false;
            if (peek().type != Token::RPAREN) return error("'(' is not closed", t.pos);
            take();
            return true;
        }
        if (t.type == Token::FIELD) {
            if (!scope.empty()) return error("a field inside the group of field '" + scope + "'", t.pos);
            if (!checkField(t)) return false;
            const Token& v = peek();
            if (!v.glued || (v.type != Token::WORD && v.type != Token::QUOTED && v.type != Token::LPAREN))
                return error("field '" + t.text + "' needs a value right after the ':'", t.pos + t.text.size() + 1);
            if (v.type == Token::LPAREN) {
                size_t groupPos = take().pos;
                QueryNode group;
                if (!parseOr(t.text, group)) return false;
                if (peek().type != Token::RPAREN) return error("'(' is not closed", groupPos);
                take();
                out = mergeWords(std::move(group));
                return true;
            }
            take();
            return makeTerm(t.text, v, out);
        }
        if (!scope.empty()) return makeTerm(scope, t, out);
        return makeDefault(t, out);
    }

    bool checkField(const Token& t) {
        if (m_options.searchableFields.empty() || m_options.searchableFields.count(t.text)) return true;
        std::string list;
        for (const auto& name : m_options.searchableFields) list += (list.empty() ? "" : ", ") + name;
        std::string range;
        if (m_options.rangeFields.count(t.text)) range = "; to bound it, use --range " + t.text + ":BEGIN..END";
        return error("field '" + t.text + "' cannot be searched in table '" + m_options.table +
                         "' (searchable: " + list + ")" + range,
                     t.pos);
    }

    bool makeTerm(const std::string& field, const Token& v, QueryNode& out) {
        if (v.type == Token::QUOTED && singleLine(v.text).empty())
            return error("the quoted value is empty", v.pos);
        out = QueryNode();
        out.field = field;
        out.value = v.text;
        return true;
    }

    bool makeDefault(const Token& v, QueryNode& out) {
        if (m_options.defaultFields.empty())
            return error("'" + v.text + "' names no field, and table '" + m_options.table +
                             "' has no default fields: write FIELD:" + v.text,
                         v.pos);
        if (v.type == Token::QUOTED && singleLine(v.text).empty()) return error("the quoted value is empty", v.pos);
        QueryNode node;
        node.kind = QueryNode::OR;
        for (const auto& field : m_options.defaultFields) {
            QueryNode term;
            term.field = field;
            term.value = v.text;
            node.children.push_back(std::move(term));
        }
        out = node.children.size() == 1 ? std::move(node.children.front()) : std::move(node);
        return true;
    }

    static bool singleWord(const QueryNode& n) {
        if (n.kind != QueryNode::TERM || n.anyWord || n.value.empty()) return false;
        for (char c : n.value)
            if (isBlank(c)) return false;
        return true;
    }

    // FIELD:(a OR b) on a segmented field is the engine's own form: one node whose words
    // are joined with OR. Elsewhere the group stays a tree of terms.
    QueryNode mergeWords(QueryNode group) const {
        if (group.kind == QueryNode::TERM || group.children.empty()) return group;
        const std::string& field = group.children.front().field;
        if (!m_options.segmentedFields.count(field)) return group;
        std::string words;
        for (const auto& child : group.children) {
            if (!singleWord(child)) return group;
            words += (words.empty() ? "" : " ") + child.value;
        }
        QueryNode merged;
        merged.field = field;
        merged.value = words;
        merged.anyWord = group.kind == QueryNode::OR;
        return merged;
    }

    const std::string& m_text;
    const QueryOptions& m_options;
    std::vector<Token> m_tokens;
    size_t m_next = 0;
    std::string m_error;
    size_t m_errorPos = 0;
};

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

QuarnQuerySyntax toSyntax(const QueryNode& node) {
    if (node.kind == QueryNode::TERM) {
        QuarnField field(toUtf16(node.field), toUtf16(node.value));
        return QuarnQuerySyntax(node.anyWord ? O_OR : O_AND, field);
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
    if (syntax.getQuarnQSOp() == O_AND && children.empty() && !own.empty()) return own;
    std::string op = syntax.getQuarnQSOp() == O_AND ? "AND" : syntax.getQuarnQSOp() == O_OR ? "OR" : "OP?";
    std::string out = op + "(" + own;
    for (const auto& child : children) {
        if (out.back() != '(') out += ", ";
        out += describeSyntax(child);
    }
    return out + ")";
}

}  // namespace cli
