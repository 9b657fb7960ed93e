// The Skin class: loading from the region and bitmap resources, the constructor's one
// exception, and what destruction releases.
#include <gtest/gtest.h>

#include <cstring>

#include "skin.h"

namespace {

TEST(Skin, LoadsTheShippedResources) {
  Skin skin(103, 101);
  EXPECT_EQ(skin.width(), 300);
  EXPECT_EQ(skin.height(), 400);
  EXPECT_FALSE(skin.is_attached());
  ASSERT_NE(skin.surface(), nullptr);
  // The surface holds the base image: compare it with a separately loaded copy.
  HDC reference = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101));
  HGDIOBJ stock = SelectObject(reference, bitmap);
  for (auto [x, y] : {std::pair{0, 0}, {150, 30}, {100, 113}, {299, 399}, {60, 370}})
    EXPECT_EQ(GetPixel(skin.surface(), x, y), GetPixel(reference, x, y)) << x << "," << y;
  SelectObject(reference, stock);
  DeleteDC(reference);
  DeleteObject(bitmap);
}

TEST(Skin, DetachOfAnUnattachedSkinReturnsFalse) {
  Skin skin(103, 102);
  EXPECT_FALSE(skin.detach());
  EXPECT_FALSE(skin.is_attached());
  EXPECT_EQ(skin.width(), 300);  // and leaves the skin as it was
}

TEST(Skin, ConstructionThrowsTheSkinErrorWhenAResourceIsMissingOrWrong) {
  struct Case {
    const char* name;
    int region_id;
    int bitmap_id;
  };
  const Case cases[] = {
      {"no such bitmap", 103, 999},
      {"region id names no resource", 104, 101},
      {"region resource holds no region data", 105, 101},
      {"bitmap id names a region", 103, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* thrown = nullptr;
    try {
      Skin skin(c.region_id, c.bitmap_id);
    } catch (const char* text) {
      thrown = text;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "Unable to retrieve the skin.");
  }
}

TEST(Skin, DestructionOfAnUnattachedSkinReleasesItsSurface) {
  HDC surface = nullptr;
  {
    Skin skin(103, 101);
    surface = skin.surface();
    ASSERT_NE(GetPixel(surface, 0, 0), CLR_INVALID);
  }
  EXPECT_EQ(GetPixel(surface, 0, 0), CLR_INVALID);
  EXPECT_FALSE(DeleteDC(surface)) << "the surface was deleted with the skin";
}

}  // namespace
