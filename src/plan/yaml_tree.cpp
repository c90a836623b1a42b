/*
 * Turns yaml-cpp's parser events into arrays linked by index, and answers node queries from them.
 * YamlTree::parse reads the text in place and hands the events to YamlBuilder, which appends an
 * entry for a scalar, null or collection as it starts and fixes a collection's child list when it
 * ends. A YamlNode is a tree pointer and an index, so its accessors look the entry up anew and
 * give an empty answer for the wrong kind. A node keeps the tree's address: take root() once the
 * tree is where it will stay, as moving the tree leaves earlier nodes pointing at the old object.
 */
#include "plan/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <istream>
#include <streambuf>

namespace cli {

namespace {

// The text as a stream, read in place.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text)
    {
        char* begin = const_cast<char*>(text.data()); // only ever read
        // The whole text is the get area and underflow is not overridden, so reading past the last
        // byte gives end of file.
        setg(begin, begin, begin + text.size());
    }
};

// The tags most nodes carry, first in every tree's list.
constexpr std::uint32_t kNoTag = 0;
// These constants are indexes into m_tags and must keep the order in which parse fills it.
constexpr std::uint32_t kPlainTag = 1;
constexpr std::uint32_t kQuotedTag = 2;

} // namespace

// The events of one document, as nodes: each collection's children gather
// on a stack while it is open and move to the links when it closes.
class YamlBuilder final : public YAML::EventHandler {
public:
    explicit YamlBuilder(YamlTree& tree) : m_tree(tree) { }

    // Stays false when the parser delivers no node; parse then supplies the root itself.
    bool rooted = false;

    void OnDocumentStart(const YAML::Mark&) override { }
    void OnDocumentEnd() override { }

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override
    {
        place(add(mark, YamlNode::Kind::Null, kNoTag, anchor));
    }
    // Adds no entry: the anchored node's index is placed a second time, so two parents can share a
    // node. add records an anchor before the collection's children arrive, so an alias inside a
    // collection can name that very collection.
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override { place(m_anchors.at(anchor)); }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override
    {
        const std::uint32_t n = add(mark, YamlNode::Kind::Scalar, tag_of(tag), anchor);
        // Taken after add, whose push_back may move the entries and would leave an earlier
        // reference dangling.
        YamlTree::Entry& e = m_tree.m_nodes[n];
        // The offset is the length before appending: after "ab", the text "cde" gets at 2 and
        // count 3.
        e.at = m_tree.m_text.size();
        e.count = static_cast<std::uint32_t>(value.size());
        m_tree.m_text += value;
        place(n);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override
    {
        open(add(mark, YamlNode::Kind::Sequence, tag_of(tag), anchor));
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override
    {
        open(add(mark, YamlNode::Kind::Map, tag_of(tag), anchor));
    }
    void OnMapEnd() override { close(); }

private:
    std::uint32_t add(const YAML::Mark& mark, YamlNode::Kind kind, std::uint32_t tag, YAML::anchor_t anchor)
    {
        const auto n = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        // Count and offset stay 0 until OnScalar or close fills them in; a null keeps them.
        m_tree.m_nodes.push_back({mark, kind, tag, 0, 0});
        if (anchor != YAML::NullAnchor) {
            // The parser numbers its anchors from 1 as it meets them.
            if (anchor >= m_anchors.size())
                m_anchors.resize(anchor + 1, 0);
            m_anchors[anchor] = n;
        }
        return n;
    }

    std::uint32_t tag_of(const std::string& tag)
    {
        if (tag == "?")
            return kPlainTag;
        if (tag == "!")
            return kQuotedTag;
        if (tag.empty())
            return kNoTag;
        std::vector<std::string>& tags = m_tree.m_tags;
        // Compares with the last tag only, which avoids a search: given tags !a, !a, !b, !a get
        // the indexes 3, 3, 4, 5. The list is never empty here, since parse puts three entries in
        // first.
        if (tags.back() != tag)
            tags.push_back(tag);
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

    void open(std::uint32_t n)
    {
        // The node joins its parent's children before its own start is recorded; the other way
        // round it would become its own child.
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
    // Node index by anchor number; slot 0 stands for NullAnchor and is not looked up.
    std::vector<std::uint32_t> m_anchors{0};
    std::vector<std::uint32_t> m_open; // the collections not yet closed
    std::vector<std::size_t> m_starts; // where each one's children begin in m_pending
    std::vector<std::uint32_t> m_pending;
};

YamlTree YamlTree::parse(std::string_view text)
{
    YamlTree tree;
    // Must precede parsing, as tag_of reads the last entry and returns fixed indexes for the first
    // three.
    tree.m_tags = {std::string(), std::string("?"), std::string("!")};
    // About one node in ten bytes of a plan.
    tree.m_nodes.reserve(text.size() / 10 + 1);
    tree.m_links.reserve(text.size() / 10 + 1);
    tree.m_text.reserve(text.size() / 2 + 1);
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    YAML::Parser parser(in);
    YamlBuilder builder(tree);
    // Only the first document, as YAML::Load reads.
    parser.HandleNextDocument(builder);
    if (!builder.rooted) {
        // No document: a null without a place.
        tree.m_nodes.push_back({YAML::Mark::null_mark(), YamlNode::Kind::Null, kNoTag, 0, 0});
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

YAML::Mark YamlNode::mark() const
{
    return m_tree ? m_tree->m_nodes[m_index].mark : YAML::Mark::null_mark();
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
