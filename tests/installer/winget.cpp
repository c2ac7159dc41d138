// The winget manifests of the portable zip: the set the Windows build makes
// from its zip (cmake --build BUILD-WIN --target winget) and the set the
// repository keeps (cmake/windows/winget).
//
// The manifest schemas cannot be fetched here, so these tests check the
// fields that schema version 1.6.0 requires, listed by hand from its three
// schemas (version, installer, defaultLocale), plus the fields a portable
// zip needs, and the values that must agree with the build: the version,
// the zip's name and its SHA-256. They do not validate the files against
// the schemas themselves.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

const std::string kVersion = KESTAL_VERSION;
const std::string kId = "Kestal.Kestal";
const std::string kSchema = "1.6.0";
const std::string kZipName = "kestal-" + kVersion + "-win64.zip";

std::string manifest_dir(const std::string& root) {
  return root + "/manifests/k/Kestal/Kestal/" + kVersion;
}

// A manifest's fields: top-level keys ("Key: value") and, for the lists of
// mappings, "List[i].Key". Block texts ("|-") keep only their first line.
using Fields = std::map<std::string, std::string>;

Fields parse(const std::string& text) {
  Fields f;
  std::istringstream in(text);
  std::string list;
  int index = -1;
  const std::regex top(R"(^([A-Za-z0-9]+):\s*(.*)$)");
  const std::regex item(R"(^(- |  )([A-Za-z0-9]+):\s*(.*)$)");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    if (std::regex_match(line, m, top)) {
      f[m[1]] = m[2];
      list = m[1];
      index = -1;
    } else if (std::regex_match(line, m, item)) {
      if (m[1] == "- ") ++index;
      if (index >= 0) f[list + "[" + std::to_string(index) + "]." + m[2].str()] = m[3];
    }
  }
  return f;
}

void expect_fields(const Fields& f, const std::vector<std::string>& required, const std::string& what) {
  for (const std::string& key : required) {
    auto it = f.find(key);
    EXPECT_TRUE(it != f.end() && !it->second.empty()) << what << " lacks " << key;
  }
}

struct Set {
  Fields version, installer, locale;
};

Set read_set(const std::string& root) {
  const std::string dir = manifest_dir(root);
  return {parse(kt::read_file(dir + "/" + kId + ".yaml")),
          parse(kt::read_file(dir + "/" + kId + ".installer.yaml")),
          parse(kt::read_file(dir + "/" + kId + ".locale.en-US.yaml"))};
}

// The required fields of schema 1.6.0 (each file's "required" list, and
// those of an entry of Installers), and the version and type of each file.
void expect_valid(const Set& s) {
  expect_fields(s.version,
                {"PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                 "ManifestVersion"},
                "the version manifest");
  expect_fields(s.installer,
                {"PackageIdentifier", "PackageVersion", "Installers[0].Architecture",
                 "Installers[0].InstallerUrl", "Installers[0].InstallerSha256", "ManifestType",
                 "ManifestVersion",
                 // Not required by the schema, but by winget for every
                 // installer (here at the top, for all of them), and for a
                 // zip the nested installer's type and files.
                 "InstallerType", "NestedInstallerType", "NestedInstallerFiles[0].RelativeFilePath"},
                "the installer manifest");
  expect_fields(s.locale,
                {"PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
                 "License", "ShortDescription", "ManifestType", "ManifestVersion"},
                "the default-locale manifest");
  EXPECT_EQ(s.version.at("ManifestType"), "version");
  EXPECT_EQ(s.installer.at("ManifestType"), "installer");
  EXPECT_EQ(s.locale.at("ManifestType"), "defaultLocale");
  for (const Fields* f : {&s.version, &s.installer, &s.locale}) {
    EXPECT_EQ(f->at("ManifestVersion"), kSchema);
    EXPECT_EQ(f->at("PackageIdentifier"), kId);
    EXPECT_EQ(f->at("PackageVersion"), kVersion);
  }
  EXPECT_EQ(s.version.at("DefaultLocale"), s.locale.at("PackageLocale"));
  // Patterns and sizes of the schema for the values used here.
  EXPECT_TRUE(std::regex_match(s.installer.at("Installers[0].InstallerSha256"),
                               std::regex("[A-Fa-f0-9]{64}")));
  EXPECT_TRUE(std::regex_match(kId, std::regex(R"([^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7})")));
  EXPECT_LE(s.locale.at("ShortDescription").size(), 256u);
  EXPECT_EQ(s.installer.at("InstallerType"), "zip");
  EXPECT_EQ(s.installer.at("NestedInstallerType"), "portable");
  EXPECT_EQ(s.installer.at("Installers[0].Architecture"), "x64");
  // The zip holds its files in a folder named like it; the alias is what
  // the user types.
  EXPECT_EQ(s.installer.at("NestedInstallerFiles[0].RelativeFilePath"),
            "kestal-" + kVersion + "-win64\\kestal.exe");
  EXPECT_EQ(s.installer.at("NestedInstallerFiles[0].PortableCommandAlias"), "kestal");
  const std::string url = s.installer.at("Installers[0].InstallerUrl");
  EXPECT_EQ(url.compare(0, 8, "https://"), 0) << url;
  EXPECT_EQ(url.substr(url.size() - kZipName.size()), kZipName) << url;
}

std::string sha256(const std::string& path) {
  const std::string cmd = std::string("'") + KT_CMAKE + "' -E sha256sum '" + path + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  out = out.substr(0, out.find(' '));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

TEST(Winget, BuildsManifestsOfItsZip) {
  const Set built = read_set(KT_WINGET_BUILT);
  expect_valid(built);
  const std::string sum = sha256(KT_ZIP);
  ASSERT_EQ(sum.size(), 64u) << "no checksum of " << KT_ZIP;
  EXPECT_EQ(built.installer.at("Installers[0].InstallerSha256"), sum)
      << "the manifests are older than the zip: cmake --build BUILD-WIN --target winget";
}

// The kept set is the one a build makes, for this version; only the
// checksum differs from build to build (a zip's bytes hold the files'
// times).
TEST(Winget, RepositoryKeepsTheSetOfThisVersion) {
  const Set kept = read_set(KT_WINGET_KEPT);
  expect_valid(kept);
  const Set built = read_set(KT_WINGET_BUILT);
  for (const auto& pair : {std::make_pair(&kept.version, &built.version),
                           std::make_pair(&kept.installer, &built.installer),
                           std::make_pair(&kept.locale, &built.locale)}) {
    Fields a = *pair.first, b = *pair.second;
    a.erase("Installers[0].InstallerSha256");
    b.erase("Installers[0].InstallerSha256");
    EXPECT_EQ(a, b) << "cmake/windows/winget differs from the build's manifests: copy them over";
  }
}

}  // namespace
