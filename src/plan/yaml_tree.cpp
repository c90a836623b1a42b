#include "plan/yaml_tree.h"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>

namespace cli {

namespace {

// The tags most nodes carry, first in every tree's list.
constexpr std::uint32_t kNoTag = 0;
constexpr std::uint32_t kPlainTag = 1;
constexpr std::uint32_t kQuotedTag = 2;
constexpr std::uint32_t kFirstGivenTag = 3;

YamlMark mark_of(const yaml_mark_t& m)
{
    return {static_cast<int>(m.line), static_cast<int>(m.column)};
}

// A plain scalar without a tag that YAML reads as null.
bool is_null_text(std::string_view v)
{
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

// The line and column (in characters) of a byte of UTF-8 text.
YamlMark mark_at(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    YamlMark m{0, 0};
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++m.line;
            m.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++m.column;
        }
    }
    return m;
}

// What libyaml says of a text it stopped in: its problem, and what it was
// reading and from where.
[[noreturn]] void fail(const yaml_parser_t& p, std::string_view text)
{
    std::string what = p.problem ? p.problem : "not YAML";
    if (p.error == YAML_READER_ERROR)
        throw YamlError(mark_at(text, p.problem_offset), what);
    if (p.context) {
        what += std::string(", ") + p.context;
        what += " from line " + std::to_string(p.context_mark.line + 1) + ", column " +
                std::to_string(p.context_mark.column + 1);
    }
    throw YamlError(mark_of(p.problem_mark), what);
}

struct Parser {
    yaml_parser_t p;
    Parser() { yaml_parser_initialize(&p); }
    ~Parser() { yaml_parser_delete(&p); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

struct Event {
    yaml_event_t e{};
    ~Event() { yaml_event_delete(&e); }
};

std::string_view view(const yaml_char_t* s)
{
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

} // namespace

// The events of one document, as nodes: each collection's children gather
// on a stack while it is open and move to the links when it closes.
class YamlBuilder {
public:
    explicit YamlBuilder(YamlTree& tree) : m_tree(tree) { }

    // Stays false when the parser delivers no node; parse then supplies the root itself.
    bool rooted = false;

    // One event of the document; false at its end.
    bool take(const yaml_event_t& e)
    {
        switch (e.type) {
        case YAML_SCALAR_EVENT: {
            const auto& s = e.data.scalar;
            const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
            const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
            if (!s.tag && plain && is_null_text(value)) {
                place(add(e.start_mark, YamlNode::Kind::Null, kNoTag, view(s.anchor)));
                return true;
            }
            const std::uint32_t tag = s.tag ? tag_of(view(s.tag)) : (plain ? kPlainTag : kQuotedTag);
            const std::uint32_t n = add(e.start_mark, YamlNode::Kind::Scalar, tag, view(s.anchor));
            YamlTree::Entry& entry = m_tree.m_nodes[n];
            entry.at = m_tree.m_text.size();
            entry.count = static_cast<std::uint32_t>(value.size());
            m_tree.m_text += value;
            place(n);
            return true;
        }
        case YAML_ALIAS_EVENT: {
            const auto it = m_anchors.find(std::string(view(e.data.alias.anchor)));
            if (it == m_anchors.end())
                throw YamlError(mark_of(e.start_mark), "the referenced anchor is not defined");
            place(it->second);
            return true;
        }
        case YAML_SEQUENCE_START_EVENT:
            open(e.start_mark, YamlNode::Kind::Sequence, view(e.data.sequence_start.tag),
                 view(e.data.sequence_start.anchor));
            return true;
        case YAML_MAPPING_START_EVENT:
            open(e.start_mark, YamlNode::Kind::Map, view(e.data.mapping_start.tag), view(e.data.mapping_start.anchor));
            return true;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            close();
            return true;
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT:
            return false;
        default: // the stream's and the document's start
            return true;
        }
    }

private:
    std::uint32_t add(const yaml_mark_t& mark, YamlNode::Kind kind, std::uint32_t tag, std::string_view anchor)
    {
        const auto n = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        m_tree.m_nodes.push_back({mark_of(mark), kind, tag, 0, 0});
        // A name given again names the new node from here on.
        if (!anchor.empty())
            m_anchors.insert_or_assign(std::string(anchor), n);
        return n;
    }

    std::uint32_t tag_of(std::string_view tag)
    {
        // A tag given as "!" is given all the same: never the quoted default.
        std::vector<std::string>& tags = m_tree.m_tags;
        if (tags.size() == kFirstGivenTag || tags.back() != tag)
            tags.emplace_back(tag);
        return static_cast<std::uint32_t>(tags.size() - 1);
    }

    // A node in its parent, or the root.
    void place(std::uint32_t n)
    {
        if (m_starts.empty()) {
            m_tree.m_root = n;
            rooted = true;
        } else {
            m_pending.push_back(n);
        }
    }

    void open(const yaml_mark_t& mark, YamlNode::Kind kind, std::string_view tag, std::string_view anchor)
    {
        if (m_open.size() >= static_cast<std::size_t>(YamlTooDeep::kMaxDepth))
            throw YamlTooDeep(mark_of(mark));
        const std::uint32_t n = add(mark, kind, tag.empty() ? kPlainTag : tag_of(tag), anchor);
        place(n);
        m_open.push_back(n);
        m_starts.push_back(m_pending.size());
    }

    void close()
    {
        // Inner collections close first, so the children of the one closing are the tail of
        // m_pending and land side by side in m_links. For [a, [b, c]] the nodes are 0 to 4 in
        // order of appearance; the inner close moves 3, 4 (at 0, count 2), and the outer close
        // then moves 1, 2 (at 2, count 2).
        const std::size_t start = m_starts.back();
        YamlTree::Entry& e = m_tree.m_nodes[m_open.back()];
        e.at = m_tree.m_links.size();
        e.count = static_cast<std::uint32_t>(m_pending.size() - start);
        m_tree.m_links.insert(m_tree.m_links.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(start),
                              m_pending.end());
        m_pending.resize(start);
        m_open.pop_back();
        m_starts.pop_back();
    }

    YamlTree& m_tree;
    // The anchors met so far and their nodes, hashed: a hostile plan may
    // hold millions.
    std::unordered_map<std::string, std::uint32_t> m_anchors;
    std::vector<std::uint32_t> m_open; // the collections not yet closed
    std::vector<std::size_t> m_starts; // where each one's children begin in m_pending
    std::vector<std::uint32_t> m_pending;
};

YamlTree YamlTree::parse(std::string_view text)
{
    YamlTree tree;
    tree.m_tags = {std::string(), std::string("?"), std::string("!")};
    // About one node in ten bytes of a plan.
    tree.m_nodes.reserve(text.size() / 10 + 1);
    tree.m_links.reserve(text.size() / 10 + 1);
    tree.m_text.reserve(text.size() / 2 + 1);
    Parser parser;
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    YamlBuilder builder(tree);
    for (bool ended = false;;) {
        Event event;
        if (!yaml_parser_parse(&parser.p, &event.e))
            fail(parser.p, text);
        if (ended) {
            // What follows the document: the stream's end, or another.
            if (event.e.type == YAML_DOCUMENT_START_EVENT)
                throw YamlError(mark_of(event.e.start_mark), "a second document (only one is allowed)");
            break;
        }
        if (!builder.take(event.e)) {
            if (event.e.type == YAML_STREAM_END_EVENT)
                break;
            ended = true;
        }
    }
    if (!builder.rooted) {
        // No document: a null without a place.
        tree.m_nodes.push_back({YamlMark{}, YamlNode::Kind::Null, kNoTag, 0, 0});
        tree.m_root = static_cast<std::uint32_t>(tree.m_nodes.size() - 1);
    }
    return tree;
}

YamlNode::Kind YamlNode::kind() const
{
    return m_tree ? m_tree->m_nodes[m_index].kind : Kind::Undefined;
}

std::string_view YamlNode::text() const
{
    if (!m_tree)
        return {};
    const YamlTree::Entry& e = m_tree->m_nodes[m_index];
    if (e.kind != Kind::Scalar)
        return {};
    // A view into the tree's own buffer, not a copy.
    return std::string_view(m_tree->m_text).substr(e.at, e.count);
}

std::string_view YamlNode::tag() const
{
    return m_tree ? std::string_view(m_tree->m_tags[m_tree->m_nodes[m_index].tag]) : std::string_view();
}

bool YamlNode::has_tag() const
{
    return m_tree && m_tree->m_nodes[m_index].tag >= kFirstGivenTag;
}

YamlMark YamlNode::mark() const
{
    return m_tree ? m_tree->m_nodes[m_index].mark : YamlMark{};
}

std::size_t YamlNode::size() const
{
    if (!m_tree)
        return 0;
    const YamlTree::Entry& e = m_tree->m_nodes[m_index];
    if (e.kind == Kind::Sequence)
        return e.count;
    // Keys and values are counted singly in the entry, so two pairs have count 4 and size 2.
    if (e.kind == Kind::Map)
        return e.count / 2;
    return 0;
}

YamlNode YamlNode::operator[](std::size_t i) const
{
    // A node without a tree is no sequence, so this test also guards the dereference below.
    if (!is_sequence() || i >= size())
        return {};
    return {m_tree, m_tree->m_links[m_tree->m_nodes[m_index].at + i]};
}

YamlNode YamlNode::child(std::size_t i) const
{
    // Checks against the raw count, not size(): in {a: 1, b: 2} child 3 is the value 2, though
    // size() is 2.
    if ((!is_sequence() && !is_map()) || i >= m_tree->m_nodes[m_index].count)
        return {};
    return {m_tree, m_tree->m_links[m_tree->m_nodes[m_index].at + i]};
}

template <std::size_t Step>
YamlNode::Children<Step> YamlNode::children_if(bool ofKind) const
{
    // Equal null pointers make begin and end compare equal, so a loop over the result runs zero
    // times.
    if (!ofKind)
        return {nullptr, nullptr, nullptr};
    const YamlTree::Entry& e = m_tree->m_nodes[m_index];
    const std::uint32_t* first = m_tree->m_links.data() + e.at;
    // Step 2 relies on a mapping's count being even; an odd one would carry the iterator past the
    // end without ever equalling it.
    return {m_tree, first, first + e.count};
}

YamlNode::Items YamlNode::items() const
{
    return children_if<1>(is_sequence());
}

YamlNode::Pairs YamlNode::pairs() const
{
    return children_if<2>(is_map());
}

} // namespace cli
