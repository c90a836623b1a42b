#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A YAML document read into one flat array of nodes, from libyaml's event
// parser: the nodes are what yaml-cpp's YAML::Load gives (a mapping's pairs in
// order with duplicate keys kept, an alias the very node it names, the same
// tags), without a node object per node and at a small part of yaml-cpp's
// cost a byte. A text holds one document: where Load quietly drops a second
// one, this refuses it.
namespace cli {

class YamlTree;

// Where a node or an error starts, from 0 (characters, not bytes, into the
// line); -1 for none.
struct YamlMark {
    int line = -1;
    int column = -1;
};

// A text that is not YAML, and where the reader stopped.
class YamlError : public std::runtime_error {
public:
    YamlError(YamlMark at, const std::string& what) : std::runtime_error(what), mark(at), msg(what) { }
    YamlMark mark;
    std::string msg;
};

// Collections nested deeper than kMaxDepth.
class YamlTooDeep : public YamlError {
public:
    static constexpr int kMaxDepth = 500;
    explicit YamlTooDeep(YamlMark at) : YamlError(at, "nested too deep") { }
    int depth() const { return kMaxDepth; }
};

// A node of a tree, or none (an absent key). A view: it lives as long as its
// tree.
class YamlNode {
public:
    enum class Kind : std::uint8_t { Undefined, Null, Scalar, Sequence, Map };

    struct Pair;
    // A collection's children one by one (Step 1), or a mapping's two at a
    // time as pairs (Step 2).
    template <std::size_t Step>
    class Children;
    using Items = Children<1>;
    using Pairs = Children<2>;

    YamlNode() = default;

    Kind kind() const;
    // Defined: any node but none (a null value is defined).
    explicit operator bool() const { return m_tree != nullptr; }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_scalar() const { return kind() == Kind::Scalar; }
    bool is_sequence() const { return kind() == Kind::Sequence; }
    bool is_map() const { return kind() == Kind::Map; }

    // A scalar's text; empty for any other node.
    std::string_view text() const;
    // "?" for a plain scalar or a collection without a tag, "!" for a quoted
    // or block scalar, the tag in full when given ("tag:yaml.org,2002:str");
    // empty for a null or none.
    std::string_view tag() const;
    // A tag written in the text, however it is spelt ("!x", "!!str",
    // "!<...>", a %TAG handle's, "!" alone); false where tag() is only the
    // default of a plain or quoted node.
    bool has_tag() const;
    // Where the node starts; no mark for none and for the null of an empty
    // document.
    YamlMark mark() const;
    // A sequence's items or a mapping's pairs; 0 for any other node.
    std::size_t size() const;
    // Item i of a sequence, or none.
    YamlNode operator[](std::size_t i) const;
    // Child i: item i of a sequence, or of a mapping its keys and values in
    // turn (key 0, value 0, key 1, ...); none past the last.
    YamlNode child(std::size_t i) const;

    // A sequence's items, or nothing for any other node.
    Items items() const;
    // A mapping's pairs in document order, or nothing for any other node.
    Pairs pairs() const;

private:
    friend class YamlTree;
    YamlNode(const YamlTree* tree, std::uint32_t index) : m_tree(tree), m_index(index) { }
    // Items or pairs when the node is of the kind they belong to, else none.
    template <std::size_t Step>
    Children<Step> children_if(bool ofKind) const;

    const YamlTree* m_tree = nullptr;
    std::uint32_t m_index = 0;
};

struct YamlNode::Pair {
    YamlNode first;
    YamlNode second;
};

class YamlTree {
public:
    // The document of `text` (an empty one when it holds none). Throws
    // YamlError where the text is not YAML, holds a second document or an
    // alias names no anchor, YamlTooDeep past kMaxDepth collections one in
    // another.
    static YamlTree parse(std::string_view text);

    YamlNode root() const { return {this, m_root}; }

    YamlTree(YamlTree&&) = default;
    YamlTree& operator=(YamlTree&&) = default;
    YamlTree(const YamlTree&) = delete;
    YamlTree& operator=(const YamlTree&) = delete;
    ~YamlTree() = default;

private:
    YamlTree() = default;
    friend class YamlNode;
    friend class YamlBuilder;

    struct Entry {
        YamlMark mark;
        YamlNode::Kind kind = YamlNode::Kind::Null;
        std::uint32_t tag = 0; // in m_tags
        std::uint32_t count = 0; // a scalar's bytes, a sequence's items, two a pair of a mapping
        std::size_t at = 0; // a scalar's first byte in m_text, a collection's first child in m_links
    };

    std::vector<Entry> m_nodes;
    std::vector<std::uint32_t> m_links; // the children of each collection, one after another; key, value, ...
    std::string m_text; // every scalar's text, one after another
    std::vector<std::string> m_tags; // "", "?", "!" (the defaults), then the tags given, a run of one tag once
    std::uint32_t m_root = 0;
};

template <std::size_t Step>
class YamlNode::Children {
public:
    class iterator {
    public:
        iterator(const YamlTree* tree, const std::uint32_t* at) : m_tree(tree), m_at(at) { }
        auto operator*() const
        {
            if constexpr (Step == 1)
                return YamlNode{m_tree, *m_at};
            else
                return Pair{{m_tree, m_at[0]}, {m_tree, m_at[1]}};
        }
        iterator& operator++()
        {
            m_at += Step;
            return *this;
        }
        bool operator!=(const iterator& o) const { return m_at != o.m_at; }

    private:
        const YamlTree* m_tree;
        const std::uint32_t* m_at;
    };
    Children(const YamlTree* tree, const std::uint32_t* begin, const std::uint32_t* end)
        : m_tree(tree), m_begin(begin), m_end(end)
    { }
    iterator begin() const { return {m_tree, m_begin}; }
    iterator end() const { return {m_tree, m_end}; }

private:
    const YamlTree* m_tree;
    const std::uint32_t* m_begin;
    const std::uint32_t* m_end;
};

} // namespace cli
