// The flat tree gives what yaml-cpp's own loader gives, node for node.
#include "plan/yaml_tree.h"

#include <yaml-cpp/yaml.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One line a node: kind, tag, where, text; children indented. A budget of
// nodes ends the walk of an alias that holds its own anchor.
void walk(const YAML::Node& n, int depth, int& budget, std::string& out)
{
    // The budget is one counter for the whole walk, passed by reference, so it also bounds the
    // depth of a node that holds itself. Once it is spent the calls still open return without
    // writing. Both walks count nodes alike and so break off at the same one.
    if (--budget < 0)
        return;
    // Indexed by the node's type, so the order must be that of yaml-cpp's enum: undefined, null,
    // scalar, sequence, map.
    const char* kinds[] = {"undefined", "null", "scalar", "sequence", "map"};
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + kinds[n.Type()] + " [" + n.Tag() + "] " +
           std::to_string(n.Mark().line) + ":" + std::to_string(n.Mark().column) + " " + n.Scalar() + " #" +
           std::to_string(n.size()) + "\n";
    if (n.IsMap()) {
        for (const auto& kv : n) {
            walk(kv.first, depth + 1, budget, out);
            walk(kv.second, depth + 1, budget, out);
        }
    } else if (n.IsSequence()) {
        for (const auto& item : n)
            walk(item, depth + 1, budget, out);
    }
}

// The same line for the flat tree's nodes. The two outputs are compared as text, so a change to
// the format, the order or the place of the budget check has to be made in both walks.
void walk(const cli::YamlNode& n, int depth, int& budget, std::string& out)
{
    if (--budget < 0)
        return;
    const char* kinds[] = {"undefined", "null", "scalar", "sequence", "map"};
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + kinds[static_cast<int>(n.kind())] + " [" +
           std::string(n.tag()) + "] " + std::to_string(n.mark().line) + ":" + std::to_string(n.mark().column) + " " +
           std::string(n.text()) + " #" + std::to_string(n.size()) + "\n";
    // Both loops run without asking for the kind. That matches the other walk only while pairs()
    // is empty for all but a map and items() for all but a sequence.
    for (const auto& kv : n.pairs()) {
        walk(kv.first, depth + 1, budget, out);
        walk(kv.second, depth + 1, budget, out);
    }
    for (const auto& item : n.items())
        walk(item, depth + 1, budget, out);
}

// The document through both readers, or what each threw.
std::string by_load(const std::string& yaml)
{
    // A failure becomes text too, with its position and message, so a broken document is compared
    // like a good one.
    try {
        int budget = 200;
        std::string out;
        walk(YAML::Load(yaml), 0, budget, out);
        return out;
    } catch (const YAML::Exception& e) {
        return "error " + std::to_string(e.mark.line) + ":" + std::to_string(e.mark.column) + " " + e.msg;
    }
}

// Catches the same exception type as by_load, so the tree has to report bad YAML with yaml-cpp's
// own exceptions; another type would escape and fail the test.
std::string by_tree(const std::string& yaml)
{
    try {
        const cli::YamlTree tree = cli::YamlTree::parse(yaml);
        // Must be the number by_load uses, or the walks of the self-holding nodes would end at
        // different places.
        int budget = 200;
        std::string out;
        walk(tree.root(), 0, budget, out);
        return out;
    } catch (const YAML::Exception& e) {
        return "error " + std::to_string(e.mark.line) + ":" + std::to_string(e.mark.column) + " " + e.msg;
    }
}

TEST(YamlTree, GivesWhatLoadGives)
{
    // No expected trees are written down: yaml-cpp's answer is the measure, for broken input as
    // well. The byte order mark is a literal of its own because a hex escape takes in all hex
    // digits that follow, and the a after it is one.
    const std::string cases[] = {
        "",
        "# only a comment\n",
        "---\n",
        "~\n",
        "text\n",
        "name:\nsteps:\n  -\n  - command:\n",
        "a: !!str 42\nb: !!str\nc: ! x\nd: !\ne: !custom x\nf: !custom\ng: !custom [x]\nh: \"q\"\ni: 'q'\n",
        "%TAG !e! tag:example.com,2000:\n---\na: !e!x y\nb: !<verbatim> z\n",
        "a: &n\nb: *n\nc: &s x\nd: *s\n",
        "a: &a [x, &b {k: v}]\nb: *a\nc: *b\nd: &c [*a, *b]\ne: *c\n",
        "a: &a x\nb: &a y\nc: *a\n",
        "k: 1\nk: 2\nk: [3]\n",
        "base: &b {x: 1}\nm:\n  <<: *b\n  y: 2\n",
        "? [a, b]\n: c\n? {d: e}\n: f\n~: g\n: h\n",
        "{&k key: 1, *k : 2}\n",
        "a: [b: c, d: e]\n",
        "a: |\n  two\n  lines\nb: >\n  folded\n  text\n",
        "a: 1\n---\nb: 2\n",
        "a: 1\n---\n{ not yaml\n",
        "a: &a [*a]\n",
        "a: &m {self: *m}\n",
        "a: *nowhere\n",
        "a: [1, 2\n",
        "a:\n\t- b\n",
        std::string(600, '[') + std::string(600, ']'),
        "\xef\xbb\xbf"
        "a: b\n",
    };
    for (const std::string& yaml : cases) {
        SCOPED_TRACE(yaml);
        EXPECT_EQ(by_tree(yaml), by_load(yaml));
    }
}

// An alias is the anchored node itself; an item by index is none past the
// end and in anything but a sequence.
TEST(YamlTree, AliasesShareTheAnchoredNode)
{
    const cli::YamlTree tree = cli::YamlTree::parse("a: &x [p, q]\nb: *x\nc: *x\n");
    const cli::YamlNode root = tree.root();
    ASSERT_EQ(root.size(), 3U);
    std::vector<cli::YamlNode> values;
    for (const auto& kv : root.pairs())
        values.push_back(kv.second);
    for (const cli::YamlNode& v : values) {
        ASSERT_TRUE(v.is_sequence());
        // Both aliases stand on later lines, yet they show the place of the anchored list. Marks
        // count from 0 here, so column 3 is the fourth character, the & of the anchor.
        EXPECT_EQ(v.mark().line, 0);
        EXPECT_EQ(v.mark().column, 3);
        EXPECT_EQ(v[1].text(), "q");
    }
    // The list has items 0 and 1, so 2 is past its end. The next two checks index a scalar and a
    // map, and they too must give an undefined node, not throw.
    EXPECT_FALSE(values[0][2]);
    EXPECT_FALSE(values[0][0][0]);
    EXPECT_EQ(root[0].kind(), cli::YamlNode::Kind::Undefined);
}

} // namespace
