// Page templates parsed once: the same bytes as kainjow mustache gives for the same values.
#include <gtest/gtest.h>

#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>

#include "http/template.h"
#include "store/format.h"

namespace {
namespace mst = kainjow::mustache;
using nlohmann::json;

// the values as the frame hands them to kainjow
mst::data reference(const json& j) {
  // Turns JSON into kainjow's own data, so both engines render from the same values.
  switch (j.type()) {
    case json::value_t::object: {
      mst::data d{mst::data::type::object};
      for (auto& [k, v] : j.items()) d.set(k, reference(v));
      return d;
    }
    case json::value_t::array: {
      mst::data d{mst::data::type::list};
      for (auto& v : j) d.push_back(reference(v));
      return d;
    }
    case json::value_t::string:
      // An empty string becomes false: its section is skipped and its inverted section is shown.
      return j.get<std::string>().empty() ? mst::data(mst::data::type::bool_false) : mst::data(j.get<std::string>());
    case json::value_t::boolean: return mst::data(j.get<bool>() ? mst::data::type::bool_true : mst::data::type::bool_false);
    // Numbers are passed as text. A zero is therefore the non-empty "0" and opens its section, as
    // the "null zählt" template checks.
    case json::value_t::number_integer: return mst::data(std::to_string(j.get<int64_t>()));
    case json::value_t::number_unsigned: return mst::data(std::to_string(j.get<uint64_t>()));
    case json::value_t::number_float: return mst::data(fmtx::num(j.get<double>()));
    default: return mst::data(mst::data::type::bool_false);
  }
}

TEST(Template, SameBytesAsKainjow) {
  // The indentation and closing newline are deliberate, since whitespace around a partial is where
  // two engines easily differ.
  const std::string partial = "<td>{{Text}}</td>\n  {{#More}}x{{/More}}\n";
  json values = json::parse(R"({
    "Rows": [{"ID": 1, "Name": "Kühn & <Söhne>", "Open": true, "Sum": 12.5, "Tags": ["a", "b"]},
             {"ID": 2, "Name": "O'Brien \"Hof\"", "Open": false, "Sum": 0, "Tags": []}],
    "Empty": [], "Text": "", "Flag": true, "Zero": 0, "Null": null, "Obj": {"Inner": {"Deep": "tief"}},
    "Html": "<b>fett</b>", "Text2": "  "})");
  // The cases cover escaping, lists, lookup in outer values, tags alone on a line with spaces,
  // tabs or CRLF, partials including an unknown one, comments and the empty template.
  const char* const templates[] = {
      "{{V.Text}}|{{V.Zero}}|{{V.Null}}|{{V.Flag}}|{{V.Obj}}|{{V.Html}}|{{{V.Html}}}|{{&V.Html}}|{{ V.Html }}",
      "<ul>\n  {{#V.Rows}}\n  <li>{{ID}}: {{Name}} {{#Open}}offen{{/Open}}{{^Open}}zu{{/Open}} {{Sum}}</li>\n  {{/V.Rows}}\n</ul>\n",
      "{{#V.Rows}}{{#Tags}}[{{.}}]{{/Tags}}{{^Tags}}keine{{/Tags}}\n{{/V.Rows}}",
      "a\n  {{#V.Empty}}x{{/V.Empty}}\n  {{^V.Empty}}\n  leer\n  {{/V.Empty}}\nb\n{{#V.Text}}\nnie\n{{/V.Text}}\n\t{{^V.Text}}  {{/V.Text}}\t\r\nc",
      "{{#V.Obj}}{{Inner.Deep}}|{{V.Html}}|{{#Inner}}{{Deep}}{{Title}}{{/Inner}}{{/V.Obj}}|{{V.Obj.Inner.Deep}}|{{V.Obj.Nope}}",
      "{{#V.Rows}}{{Title}}-{{V.Flag}}-{{Name}}{{/V.Rows}}",
      "<tr>\n  {{>posrow}}\n</tr>{{#V.Rows}}{{>posrow}}{{/V.Rows}}{{>fehlt}}",
      "{{! eine Bemerkung }}\n{{#V.Zero}}null zählt{{/V.Zero}}\n{{#V.Flag}}{{.}}{{/V.Flag}}\n{{V.Text2}}\n  {{#V.Flag}}  \n  {{/V.Flag}}  \nende",
      "",
  };
  for (const char* text : templates) {
    auto ours = tpl::Template::parse(text);
    ASSERT_TRUE(ours) << text;
    std::map<std::string, tpl::Template, std::less<>> partials;
    partials.emplace("posrow", *tpl::Template::parse(partial));
    json root{{"Title", "Titel"}};
    std::string got;
    // The page values are handed over separately and are reached in templates as "V". For kainjow
    // they are set under that name in the root.
    ours->render(got, root, &values, partials);

    mst::data data = reference(root);
    data.set("V", reference(values));
    data.set("posrow", mst::partial([&] { return partial; }));
    mst::mustache theirs(text);
    ASSERT_TRUE(theirs.is_valid()) << theirs.error_message();
    std::string content = theirs.render(data);
    EXPECT_EQ(got, content) << text;

    // the same template as the content of a frame, rendered in its place
    const std::string frameText = "<main>\n  {{{Content}}}\n  {{#V.Flag}}\n</main>\n  {{/V.Flag}}\n";
    auto frame = tpl::Template::parse(frameText);
    ASSERT_TRUE(frame);
    // The text already in the string has to remain, because render appends to its output and does
    // not replace it.
    std::string inFrame = "vorher";
    // The content template is passed along and rendered where {{{Content}}} stands. kainjow gets
    // its finished text instead, and both must give the same bytes.
    frame->render(inFrame, root, &values, partials, &*ours);
    data.set("Content", content);
    EXPECT_EQ(inFrame, "vorher" + mst::mustache(frameText).render(data)) << text;
  }
}

TEST(Template, BrokenTemplatesAreRefused) {
  // In turn: a section never closed, a close without an opening, a close with the wrong name, a
  // tag without an end, and a triple tag closed with two braces.
  for (const char* text : {"{{#a}}x", "{{/a}}", "{{#a}}{{/b}}", "{{offen", "{{{offen}}"})
    EXPECT_FALSE(tpl::Template::parse(text)) << text;
}
}  // namespace
