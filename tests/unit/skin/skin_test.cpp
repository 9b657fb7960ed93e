// The Skin class: loading from the region and bitmap resources, the constructor's one
// exception, and what destruction releases.
#include <gtest/gtest.h>

#include <cstring>

#include "resource_ids.h"
#include "skin.h"

namespace {

TEST(Skin, LoadsTheShippedResources) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  EXPECT_EQ(skin.width(), 300);
  EXPECT_EQ(skin.height(), 400);
  EXPECT_FALSE(skin.is_attached());
  ASSERT_NE(skin.surface(), nullptr);
  // The surface holds the base image: compare it with a separately loaded copy.
  HDC reference = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_SKIN_BASE));
  HGDIOBJ stock = SelectObject(reference, bitmap);
  for (auto [x, y] : {std::pair{0, 0}, {150, 30}, {100, 113}, {299, 399}, {60, 370}})
    EXPECT_EQ(GetPixel(skin.surface(), x, y), GetPixel(reference, x, y)) << x << "," << y;
  SelectObject(reference, stock);
  DeleteDC(reference);
  DeleteObject(bitmap);
}

TEST(Skin, DetachOfAnUnattachedSkinReturnsFalse) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_HIGHLIGHT);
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
      {"no such bitmap", IDR_SKIN_REGION, 999},
      {"region id names no resource", 104, IDB_SKIN_BASE},
      {"region resource holds no region data", IDR_TUNE_ARCHIVE, IDB_SKIN_BASE},
      {"bitmap id names a region", IDR_SKIN_REGION, IDR_SKIN_REGION},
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
    Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
    surface = skin.surface();
    ASSERT_NE(GetPixel(surface, 0, 0), CLR_INVALID);
  }
  EXPECT_EQ(GetPixel(surface, 0, 0), CLR_INVALID);
  EXPECT_FALSE(DeleteDC(surface)) << "the surface was deleted with the skin";
}

}  // namespace
