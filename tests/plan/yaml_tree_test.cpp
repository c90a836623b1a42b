// The flat tree gives what yaml-cpp's own loader gave plans before it, node
// for node, and refuses what it refused.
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
    if (--budget < 0)
        return;
    const char* kinds[] = {"undefined", "null", "scalar", "sequence", "map"};
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + kinds[n.Type()] + " [" + n.Tag() + "] " +
           (n.IsNull() ? "" : std::to_string(n.Mark().line) + ":" + std::to_string(n.Mark().column)) + " " +
           n.Scalar() + " #" + std::to_string(n.size()) + "\n";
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

void walk(const cli::YamlNode& n, int depth, int& budget, std::string& out)
{
    if (--budget < 0)
        return;
    const char* kinds[] = {"undefined", "null", "scalar", "sequence", "map"};
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + kinds[static_cast<int>(n.kind())] + " [" +
           std::string(n.tag()) + "] " +
           (n.is_null() ? "" : std::to_string(n.mark().line) + ":" + std::to_string(n.mark().column)) + " " +
           std::string(n.text()) + " #" + std::to_string(n.size()) + "\n";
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

std::string by_tree(const std::string& yaml)
{
    try {
        const cli::YamlTree tree = cli::YamlTree::parse(yaml);
        int budget = 200;
        std::string out;
        walk(tree.root(), 0, budget, out);
        return out;
    } catch (const cli::YamlError& e) {
        return "error " + std::to_string(e.mark.line) + ":" + std::to_string(e.mark.column) + " " + e.msg;
    }
}

// The nodes, tags and places of every node but a null: yaml-cpp put an empty
// value's null at the next token, often the next line; it is now where the
// value is missing (below).
TEST(YamlTree, GivesWhatLoadGives)
{
    const std::string cases[] = {
        "",
        "# only a comment\n",
        "---\n",
        "---\na: 1\n...\n# after the end\n",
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
        "? [a, b]\n: c\n? {d: e}\n: f\n~: g\n",
        "{&k key: 1, *k : 2}\n",
        "a: [b: c, d: e]\n",
        "a: |\n  two\n  lines\nb: >\n  folded\n  text\n",
        "a: &a [*a]\n",
        "a: &m {self: *m}\n",
        std::string(400, '[') + std::string(400, ']'),
        "\xef\xbb\xbf"
        "a: b\n",
    };
    for (const std::string& yaml : cases) {
        SCOPED_TRACE(yaml);
        EXPECT_EQ(by_tree(yaml), by_load(yaml));
    }
}

// What is not YAML is refused with the place and libyaml's words (what
// yaml-cpp refused, and a few things it let through: a second document it
// dropped among them); a null stands where its value is missing.
TEST(YamlTree, RefusesWhatLoadRefusesAndTellsWhere)
{
    const struct {
        std::string yaml;
        const char* tree; // by_tree's line
        bool loadRefuses;
    } cases[] = {
        {"a: *nowhere\n", "error 0:3 the referenced anchor is not defined", true},
        {"a: [1, 2\n",
         "error 1:0 did not find expected ',' or ']', while parsing a flow sequence from line 1, column 4", true},
        {"a:\n\t- b\n", "error 1:0 found character that cannot start any token", true},
        {std::string(600, '[') + std::string(600, ']'), "error 0:500 nested too deep", true},
        // A control character as it is, bytes that are not UTF-8, and a
        // value without a key at a block mapping's top, which yaml-cpp took.
        {"a: \x01\n", "error 0:3 control characters are not allowed", false},
        {"a: b\n\xff\n", "error 1:0 invalid leading UTF-8 octet", false},
        {"~: g\n: h\n", "error 1:0 did not find expected key", false},
        {"a: 1\n---\nb: 2\n", "error 1:0 a second document", false},
        {"a: 1\n---\n{ not yaml\n", "error 1:0 a second document", false},
        {"a: 1\n...\nb: 2\n", "error 2:0 did not find expected <document start>", false},
        {"---\na: 1\n...\n---\n", "error 3:0 a second document", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml.substr(0, 40));
        EXPECT_EQ(by_tree(c.yaml).rfind(c.tree, 0), 0U) << by_tree(c.yaml);
        EXPECT_EQ(by_load(c.yaml).rfind("error", 0) == 0, c.loadRefuses) << by_load(c.yaml);
    }
    const cli::YamlTree tree = cli::YamlTree::parse("name:\nsteps:\n  -\n  - command:\n");
    const cli::YamlNode root = tree.root();
    EXPECT_EQ(root.child(1).mark().line, 0);
    EXPECT_EQ(root.child(1).mark().column, 5);
    EXPECT_EQ(root.child(3)[0].mark().line, 2);
    EXPECT_EQ(root.child(3)[0].mark().column, 3);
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
