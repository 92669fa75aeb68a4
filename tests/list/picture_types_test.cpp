#include "list/picture_types.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "list/folder.h"
#include "support/test_support.h"

TEST(PictureTypes, AllTypesAddPhotographsToTheBitmapsOnly) {
  TempDir dir;
  // Each name with whether "All picture types" lists it; letter case never matters, hidden files count.
  const std::vector<std::pair<std::string, bool>> names = {
      {"a.bmp", true},    {"B.JPG", true},   {"c.jpeg", true},  {"d.png", true},   {"e.gif", true},
      {"f.webp", true},   {"g.TIF", true},   {"h.tiff", true},  {"i.jpe", true},   {"j.jfif", true},
      {".m.png", true},   {"k.txt", false},  {"l.bmp.bak", false}, {"n.xcf", false}, {"w.tga.txt", false},
      {"ta.tga", true},   {"tb.PCX", true},  {"tc.vda", true},  {"td.scr", true},  {"te.pcc", true},
      {"tf.win", true},   {"tg.vst", true},  {"th.ICB", true},
      {"ra.rla", true},   {"rb.RPF", true},  {"rc.cel", true},  {"rd.pic", true},  {"re.Cut", true},
      {"rf.pal", false},
      {"sa.sgi", true},   {"sb.RGB", true},  {"sc.rgba", true}, {"sd.bw", true},   {"se.pbm", true},
      {"sf.pgm", true},   {"sg.PPM", true},  {"sh.pnm", true},  {"si.pam", true},  {"sj.rgb.gz", false},
      {"pa.PSD", true},   {"pb.pdd", true},  {"pc.psd.txt", false}, {"pd.psb", true}, {"pe.Pcd", true},
      {"pf.psp", true},   {"pg.PspImage", true}, {"ph.tub", true},
      {"fa.Fax", true},   {"fb.eps", true},
      {"ha.HEIC", true},  {"hb.heif", true},  {"hc.hif", true},  {"hd.avif", true},  {"he.heics", false},
  };
  std::vector<std::string> expected;
  for (const auto& [n, listed] : names) {
    Spit(dir.file(n), "x");
    if (listed) expected.push_back(n);
  }
  const std::vector<std::string> listed = ListFolderFiles(dir.path(), "*");

  std::vector<std::string> bmp = KeepMatching(listed, PictureMasks(false));
  EXPECT_EQ(bmp, ListFolderFiles(dir.path(), "*.bmp"));  // the listing "List all" always gave
  EXPECT_EQ(bmp, std::vector<std::string>{"a.bmp"});

  std::vector<std::string> all = KeepMatching(listed, PictureMasks(true));
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
  // The enumeration's order is kept.
  std::vector<std::string> some = KeepMatching({"z.png", "k.txt", "a.gif"}, PictureMasks(true));
  EXPECT_EQ(some, (std::vector<std::string>{"z.png", "a.gif"}));
}
