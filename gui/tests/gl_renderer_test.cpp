// The cache file of the linked drawing program: read back only under the key it was written with,
// and never when torn or altered (a driver given a damaged binary may take it).
#include <gtest/gtest.h>

#include <string>

#include "gl_renderer.hpp"

namespace wd::gl {
namespace {

TEST(ProgramCache, ReadsBackWhatWasWrittenUnderTheSameKey) {
  const ProgramBinary binary{0x8740, std::string("\x01\x00\xff linked program bytes", 24)};
  const std::string file = encode_program_cache("llvmpipe\n4.5 Mesa 22.3.6\n#version 330 core\n", binary);
  auto back = decode_program_cache(file, "llvmpipe\n4.5 Mesa 22.3.6\n#version 330 core\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->format, binary.format);
  EXPECT_EQ(back->bytes, binary.bytes);
}

TEST(ProgramCache, RefusesAnotherKeyAndDamagedFiles) {
  const std::string key = "vendor\nrenderer\n3.3 driver 1.0\n#version 330 core\nsources";
  const std::string file = encode_program_cache(key, ProgramBinary{7, std::string(300, 'b')});
  struct Case {
    const char* what;
    std::string file;
    std::string key;
  };
  std::string flipped = file;
  flipped[flipped.size() / 2] ^= 0x20;
  std::string no_magic = file;
  no_magic[0] = 'X';
  const Case cases[] = {
      {"another driver version", file, "vendor\nrenderer\n3.3 driver 1.1\n#version 330 core\nsources"},
      {"another shader text", file, key + " "},
      {"a shorter key", file, key.substr(0, key.size() - 1)},
      {"torn before the checksum", file.substr(0, file.size() - 8), key},
      {"torn in the middle", file.substr(0, file.size() / 2), key},
      {"torn in the header", file.substr(0, 12), key},
      {"a byte altered", flipped, key},
      {"not a cache file", no_magic, key},
      {"empty", std::string(), key},
      {"no binary", encode_program_cache(key, ProgramBinary{7, std::string()}), key},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_program_cache(c.file, c.key)) << c.what;
}

}  // namespace
}  // namespace wd::gl
