#pragma once
// The document views draw their pictures through the window's one texture cache (wd/textures).
#include "wd/textures.hpp"

namespace wd::paper_turn_gui {

using RgbaImage = wd::image::RgbaImage;
using Texture = wd::textures::Texture;
using TextureSink = wd::textures::Uploader;
using TextureCache = wd::textures::TextureCache;

}  // namespace wd::paper_turn_gui
