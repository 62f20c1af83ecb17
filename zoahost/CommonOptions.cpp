/*
 * Recognises the options that several commands accept, stores their values in a CommonOptions and
 * supplies their defaults and help lines. A command calls takeCommonOption for a word it has just
 * read and deals with the word itself when the answer is false. resourceFault looks at the file
 * system while options are still being read, so a wrong directory ends as a usage error.
 */
#include "CommonOptions.h"

#include <sys/stat.h>

#include <vector>

#include "zoahost/DefaultBridge.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

namespace {

bool isDirectory(const std::string& path) {
  // stat follows symbolic links, so a link to a directory counts; a path that cannot be examined
  // counts as no directory.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The directories of a colon-separated list, as the host reads "Resource".
std::vector<std::string> directoriesOf(const std::string& list) {
  std::vector<std::string> directories;
  // The bound includes list.size(), and stepping past the last piece ends the loop. Empty pieces
  // are dropped: "a::b" gives a and b, and an empty list gives none.
  for (size_t start = 0; start <= list.size();) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    if (colon > start) directories.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return directories;
}

}  // namespace

std::string commonOptionsHelp(uint32_t defaultKernelId) {
  return "  --bridge PATH         the bridge library to load (default: the one in the lib/ beside zoahost's bin/)\n"
         "  --kernel-id N         this process's kernel id, decimal or 0x-hexadecimal (default " +
         std::to_string(defaultKernelId) +
         ")\n"
         "  --resource DIR        resource directory whose certificates/ folder holds the kwe identity\n"
         "                        (kwe_public_cert.pem, kwe_private_key.pem) that serves the kwe transport\n"
         "                        (default: the Resource variable; without it a throwaway identity is\n"
         "                        generated for this run)\n";
}

CommonOptions defaultOptions(uint32_t kernelId) {
  CommonOptions options;
  options.bridge = defaultBridge();
  options.kernelId = kernelId;
  return options;
}

std::string resourceFault(const std::string& resource) {
  const std::vector<std::string> directories = directoriesOf(resource);
  for (const std::string& directory : directories) {
    const std::string certificates = directory + "/certificates";
    // Only a directory without the folder is passed over. The first one that has it decides, so a
    // missing key there is a fault even if a later directory is complete.
    if (!isDirectory(certificates)) continue;
    for (const char* file : {"kwe_public_cert.pem", "kwe_private_key.pem"}) {
      if (!isFile(certificates + "/" + file)) return printable(certificates) + " holds no " + file;
    }
    return std::string();
  }
  const std::string named = directories.size() == 1 ? printable(directories[0]) : "none of " + printable(resource);
  return named + " has no certificates folder (the kwe identity, kwe_public_cert.pem and kwe_private_key.pem, "
                 "belongs in DIR/certificates)";
}

bool takeCommonOption(const std::string& word, CommandLine& words, CommonOptions* options, bool proxyOptimization) {
  if (word == "--bridge") {
    options->bridge = words.value(word);
  } else if (word == "--kernel-id") {
    options->kernelId = words.kernelId(word);
  } else if (word == "--resource") {
    options->resource = words.value(word);
    const std::string fault = resourceFault(options->resource);
    if (!fault.empty()) throw UsageError{"option --resource: " + fault};
  } else if (proxyOptimization && word == "--proxy-optimization") {
    options->proxyOptimization = true;
  } else {
    // Nothing has been consumed from words here.
    return false;
  }
  return true;
}

}  // namespace zoahost
