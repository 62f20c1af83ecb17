// Every type XML example the README and docs/ show (a fenced block marked xml) loads
// beside the sample components' types, as zoahost would load it with --types: the
// complete example of docs/type-xml.md once defined Demo.ICalculator and Demo.Point
// over the built-in ones and could not be loaded by any zoahost command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct XmlExample {
  std::string where;  // document:line
  std::string text;
};

std::vector<XmlExample> xmlExamples() {
  std::vector<std::string> documents = {"README.md", "examples/README.md"};
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZOA_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") documents.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(documents.begin(), documents.end());
  std::vector<XmlExample> examples;
  for (const std::string& document : documents) {
    std::istringstream in(fileText(std::string(ZOA_SOURCE_DIR) + "/" + document));
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line != "```xml") continue;
      XmlExample example{document + ":" + std::to_string(number), std::string()};
      while (std::getline(in, line) && line.rfind("```", 0) != 0) {
        ++number;
        example.text += line + "\n";
      }
      ++number;
      examples.push_back(example);
    }
  }
  return examples;
}

TEST(DocXmlExamples, EveryExampleLoadsBesideTheSampleTypes) {
  const std::string samples = fileText(std::string(ZOA_SOURCE_DIR) + "/SampleComponents/types/calculator.xml");
  const std::vector<XmlExample> examples = xmlExamples();
  ASSERT_GE(examples.size(), 2u) << "the type XML's complete example and the sample types at least";
  for (const XmlExample& example : examples) {
    SCOPED_TRACE(example.where);
    std::unique_ptr<ZOA::TypeCodeCache> cache = ZOA::TypeCodeCache::createIsolated();
    try {
      cache->loadXML(samples);
      EXPECT_FALSE(cache->loadXML(example.text).empty());
    } catch (const ZOA::ZOAException_20& e) {
      ADD_FAILURE() << e.getText();
    }
  }
}

}  // namespace
