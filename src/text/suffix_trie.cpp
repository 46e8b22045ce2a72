// The exported multi-pattern trie. Every walk over nodes is a loop with its own stack:
// a pattern may be 65535 units long, and recursing per character would overflow the
// thread's stack on such a chain.
#include <memory>
#include <queue>
#include <utility>

#include "quarnix.h"

namespace {

constexpr size_t kMaxPatternLength = 65535;  // what the 16-bit depth can count

}  // namespace

CSuffixTrie::CSuffixTrie() = default;

CSuffixTrie::CSuffixTrie(const CSuffixTrie& other) {
    try {
        other.CloneTrie(*this);
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        DeleteNode(&m_root);
        throw;
    }
}

CSuffixTrie& CSuffixTrie::operator=(const CSuffixTrie& other) {
    if (this != &other) other.CloneTrie(*this);
    return *this;
}

CSuffixTrie::~CSuffixTrie() { DeleteNode(&m_root); }

void CSuffixTrie::AddString(const std::u16string& pattern) {
    if (pattern.empty() || pattern.size() > kMaxPatternLength) return;
    AddString(pattern, &m_root);
}

void CSuffixTrie::AddString(const std::u16string& pattern, _Node* node) {
    for (char16_t c : pattern) {
        auto it = node->children.find(c);
        if (it == node->children.end()) {
            std::unique_ptr<_Node> child(new _Node);
            child->character = c;
            child->depth = static_cast<uint16_t>(node->depth + 1);
            it = node->children.emplace(c, child.get()).first;
            child.release();
        }
        node = it->second;
    }
    node->endOfString = true;
}

void CSuffixTrie::DeleteString(const std::u16string& pattern) {
    if (pattern.empty()) return;
    std::vector<_Node*> chain{&m_root};
    for (char16_t c : pattern) {
        auto it = chain.back()->children.find(c);
        if (it == chain.back()->children.end()) return;
        chain.push_back(it->second);
    }
    if (!chain.back()->children.empty()) {
        chain.back()->endOfString = false;
        return;
    }
    for (size_t k = chain.size() - 1; k > 0; --k) {
        _Node* node = chain[k];
        _Node* parent = chain[k - 1];
        parent->children.erase(node->character);
        delete node;
        if (parent == &m_root || !parent->children.empty() || parent->endOfString) break;
    }
    // Other nodes' failure links may have led to the freed ones.
    BuildTreeIndex();
}

bool CSuffixTrie::FindString(const std::u16string& text) const { return SearchNode(text, &m_root) != nullptr; }

CSuffixTrie::_Node* CSuffixTrie::SearchNode(const std::u16string& text, _Node* node) {
    return const_cast<_Node*>(static_cast<const CSuffixTrie*>(this)->SearchNode(text, node));
}

const CSuffixTrie::_Node* CSuffixTrie::SearchNode(const std::u16string& text, const _Node* node) const {
    if (text.empty()) return nullptr;
    for (char16_t c : text) {
        if (!node) return nullptr;
        auto it = node->children.find(c);
        node = it == node->children.end() ? nullptr : it->second;
    }
    return node;
}

void CSuffixTrie::BuildTreeIndex() { BuildIndex(&m_root); }

void CSuffixTrie::BuildIndex(_Node* root) {
    // Breadth first, so a node's link is known before its children's: the link of the
    // child for c is the c-child of the nearest node on the parent's link chain that has
    // one. That is the longest proper suffix of the child's path that is a path from the
    // root, the same node a search of every suffix from the root would find.
    std::queue<_Node*> pending;
    for (auto& entry : root->children) {
        entry.second->failure = nullptr;
        pending.push(entry.second);
    }
    while (!pending.empty()) {
        _Node* parent = pending.front();
        pending.pop();
        for (auto& entry : parent->children) {
            _Node* child = entry.second;
            child->failure = nullptr;
            for (_Node* candidate = parent->failure ? parent->failure : root;;) {
                auto it = candidate->children.find(entry.first);
                if (it != candidate->children.end()) {
                    child->failure = it->second;
                    break;
                }
                if (candidate == root) break;
                candidate = candidate->failure ? candidate->failure : root;
            }
            pending.push(child);
        }
    }
}

CSuffixTrie::_DataFound CSuffixTrie::SearchAhoCorasik(const std::u16string& text) const {
    // The current node's path is always the last depth units read, so the match is
    // taken from the text instead of keeping the path as a string.
    const _Node* node = &m_root;
    for (size_t i = 0; i < text.size(); ++i) {
        for (;;) {
            auto it = node->children.find(text[i]);
            if (it != node->children.end()) {
                node = it->second;
                break;
            }
            if (node == &m_root) break;
            node = node->failure ? node->failure : &m_root;
        }
        if (node->endOfString) {
            size_t start = i + 1 - node->depth;
            return _DataFound{static_cast<int>(start), text.substr(start, node->depth)};
        }
    }
    return _DataFound{};
}

std::vector<CSuffixTrie::_DataFound> CSuffixTrie::SearchAhoCorasikMultiple(const std::u16string& text) const {
    std::vector<_DataFound> found;
    const _Node* node = &m_root;
    for (size_t i = 0; i < text.size(); ++i) {
        auto it = node->children.find(text[i]);
        if (it != node->children.end()) {
            node = it->second;
        } else {
            // Back to one unit after the start of the failed walk; the loop's step
            // supplies the one.
            i -= node->depth;
            node = &m_root;
        }
        if (node->endOfString) {
            size_t start = i + 1 - node->depth;
            found.push_back(_DataFound{static_cast<int>(start), text.substr(start, node->depth)});
        }
    }
    return found;
}

std::vector<std::u16string> CSuffixTrie::GetAllStringsVector() const {
    std::vector<std::u16string> strings;
    BuildStrings(strings, std::u16string(), &m_root);
    return strings;
}

std::set<std::u16string> CSuffixTrie::GetAllStringsSet() const {
    std::vector<std::u16string> strings = GetAllStringsVector();
    return std::set<std::u16string>(strings.begin(), strings.end());
}

void CSuffixTrie::BuildStrings(std::vector<std::u16string>& strings, const std::u16string& path,
                               const _Node* node) const {
    // Depth first, a node's pattern before its children's, children in ascending order.
    using Frame = std::pair<const _Node*, std::map<char16_t, _Node*>::const_iterator>;
    std::u16string current = path;
    if (node->endOfString) strings.push_back(current);
    std::vector<Frame> stack{Frame(node, node->children.begin())};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.second == top.first->children.end()) {
            stack.pop_back();
            if (!stack.empty()) current.pop_back();
            continue;
        }
        const _Node* child = top.second->second;
        ++top.second;
        current.push_back(child->character);
        if (child->endOfString) strings.push_back(current);
        stack.emplace_back(child, child->children.begin());
    }
}

void CSuffixTrie::Clear() { DeleteNode(&m_root); }

void CSuffixTrie::DeleteNode(_Node* node) {
    std::vector<_Node*> pending;
    for (auto& entry : node->children) pending.push_back(entry.second);
    node->children.clear();
    while (!pending.empty()) {
        _Node* current = pending.back();
        pending.pop_back();
        for (auto& entry : current->children) pending.push_back(entry.second);
        delete current;
    }
}

CSuffixTrie::_Node* CSuffixTrie::CloneNode(const _Node* node) const {
    auto copyOf = [](const _Node* source) {
        _Node* copy = new _Node;
        copy->character = source->character;
        copy->endOfString = source->endOfString;
        copy->depth = source->depth;
        return copy;
    };
    _Node* top = copyOf(node);
    try {
        std::vector<std::pair<const _Node*, _Node*>> pending{{node, top}};
        while (!pending.empty()) {
            auto [source, target] = pending.back();
            pending.pop_back();
            for (const auto& entry : source->children) {
                std::unique_ptr<_Node> child(copyOf(entry.second));
                target->children.emplace(entry.first, child.get());
                pending.emplace_back(entry.second, child.release());
            }
        }
    } catch (...) {
        DeleteNode(top);
        delete top;
        throw;
    }
    return top;
}

void CSuffixTrie::CloneTrie(CSuffixTrie& target) const {
    target.Clear();
    target.m_root.endOfString = m_root.endOfString;
    for (const auto& entry : m_root.children) {
        std::unique_ptr<_Node> child(CloneNode(entry.second));
        target.m_root.children.emplace(entry.first, child.get());
        child.release();
    }
    target.BuildTreeIndex();
}
