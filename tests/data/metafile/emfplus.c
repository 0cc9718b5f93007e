/* Writes EMF+-only test pictures with libUEMF (Debian libuemf-dev): the drawing is in EMF+ records
 * alone, with no EMF fallback, as programs recording with EMF+ only write them.
 *
 *   cc -o emfplus emfplus.c -luemf && ./emfplus OUTDIR PICTURE.png
 *
 * writes OUTDIR/shapes-emfplus.emf (fills and outlines of rectangles, ellipses, polygons, pies,
 * arcs, paths and Béziers; solid, hatch and gradient brushes; dashed and wide pens; a world
 * transform; a clip), OUTDIR/text-emfplus.emf (strings in a font, aligned in their rectangles,
 * one turned) and OUTDIR/image-emfplus.emf (a 32-bit bitmap with alpha drawn into a rectangle, the
 * PNG picture as a compressed image drawn into a rectangle and into a parallelogram). Each picture is 200 × 150 pixels at 96 pixels per inch. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uemf.h>
#include <upmf.h>

static EMFTRACK *et;
/* The graphics version of objects: the EMF+ signature and version 1.1. */
static const uint32_t kVersion = ((uint32_t)U_GFVR_PMF << 12) | U_GV_1_1;

/* One EMF+ record, in an EMR_COMMENT of its own after the "EMF+" identifier. */
#define plus(po) plus_at(po, __LINE__)
static void plus_at(U_PSEUDO_OBJ *po, int line) {
  if (!po) {
    fprintf(stderr, "record not made (line %d)\n", line);
    exit(1);
  }
  char *data = malloc(4 + po->Used);
  memcpy(data, "EMF+", 4);
  memcpy(data + 4, po->Data, po->Used);
  emf_append((U_ENHMETARECORD *)U_EMRCOMMENT_set(4 + po->Used, data), et, U_REC_FREE);
  free(data);
  U_PO_free(&po);
}

static U_PSEUDO_OBJ *version(void) { return U_PMF_GRAPHICSVERSION_set(U_GV_1_1); }

static U_PSEUDO_OBJ *argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return U_PMF_ARGB_set(a, r, g, b);
}

static void start(const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  if (emf_start(path, 100000, 25000, &et)) exit(1);
  /* 200 × 150 pixels of a 96-dpi reference device; the frame in 0.01 mm. */
  U_RECTL bounds = {0, 0, 199, 149}, frame = {0, 0, 5291, 3968};
  emf_append((U_ENHMETARECORD *)U_EMRHEADER_set(bounds, frame, NULL, 0, NULL,
                                                 sizel_set(960, 960), sizel_set(254, 254), 0),
             et, U_REC_FREE);
  U_PSEUDO_OBJ *v = version();
  plus(U_PMR_HEADER_set(0, 1, v, 96, 96)); /* EMF+ only, video reference device */
  U_PO_free(&v);
  plus(U_PMR_SETPAGETRANSFORM_set(U_UT_Pixel, 1.0f));
}

static void finish(void) {
  plus(U_PMR_ENDOFFILE_set());
  emf_append((U_ENHMETARECORD *)U_EMREOF_set(0, NULL, et), et, U_REC_FREE);
  EMFHANDLES *handles = NULL;
  emf_htable_create(16, 16, &handles);
  emf_finish(et, handles);
  emf_htable_free(&handles);
  emf_free(&et);
}

static U_PSEUDO_OBJ *solid(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  U_PSEUDO_OBJ *c = argb(a, r, g, b), *d = U_PMF_SOLIDBRUSHDATA_set(c), *v = version();
  U_PSEUDO_OBJ *brush = U_PMF_BRUSH_set(kVersion, d);
  U_PO_free(&c);
  U_PO_free(&d);
  U_PO_free(&v);
  return brush;
}

#define object(id, po) object_at(id, po, __LINE__)
static void object_at(uint32_t id, U_PSEUDO_OBJ *po, int line) {
  plus_at(po ? U_PMR_OBJECT_PO_set(id, po) : NULL, line);
  U_PO_free(&po);
}

/* A pen of a width and colour; `style` a line style, `cap` both end caps. */
static U_PSEUDO_OBJ *pen(float width, U_PSEUDO_OBJ *brush, int style, int cap, int join) {
  uint32_t flags = U_PD_StartCap | U_PD_EndCap | U_PD_Join | U_PD_LineStyle;
  U_PSEUDO_OBJ *opt = U_PMF_PENOPTIONALDATA_set(flags, NULL, cap, cap, join, 0, style, 0, 0,
                                                NULL, 0, NULL, NULL, NULL);
  U_PSEUDO_OBJ *data = U_PMF_PENDATA_set(U_UT_World, width, opt);
  U_PSEUDO_OBJ *p = U_PMF_PEN_set(kVersion, data, brush);
  U_PO_free(&opt);
  U_PO_free(&data);
  U_PO_free(&brush);
  return p;
}

static U_PSEUDO_OBJ *rects(U_PMF_RECTF r) { return U_PMF_RECTFN_set(1, &r); }

static U_PSEUDO_OBJ *points(int n, const U_PMF_POINTF *p) { return U_PMF_POINTF_set(n, p); }

static U_PSEUDO_OBJ *brush_id(uint32_t id) { return U_PMF_4NUM_set(id); }

static void shapes(const char *dir) {
  start(dir, "shapes-emfplus.emf");
  object(0, solid(255, 220, 30, 30));                              /* red */
  object(1, pen(3, solid(255, 20, 40, 200), U_LS_Solid, U_LCT_Flat, U_LJT_Miter)); /* blue */
  {
    U_PSEUDO_OBJ *fg = argb(255, 0, 120, 0), *bg = argb(255, 255, 240, 120);
    U_PSEUDO_OBJ *h = U_PMF_HATCHBRUSHDATA_set(U_HSP_DiagonalCross, fg, bg);
    object(2, U_PMF_BRUSH_set(kVersion, h));
    U_PO_free(&fg);
    U_PO_free(&bg);
    U_PO_free(&h);
  }
  {
    U_PMF_LINEARGRADIENTBRUSHDATA g;
    memset(&g, 0, sizeof g);
    g.Flags = 0;
    g.WrapMode = U_WM_TileFlipXY;
    g.RectF = (U_PMF_RECTF){0, 0, 80, 30};
    g.StartColor = (U_PMF_ARGB){0, 255, 255, 200}; /* blue, green, red, alpha: yellow */
    g.EndColor = (U_PMF_ARGB){255, 0, 128, 255};   /* violet */
    /* Along a line turned by 30 degrees. */
    U_PMF_TRANSFORMMATRIX m = {0.866f, 0.5f, -0.5f, 0.866f, 0, 0};
    U_PSEUDO_OBJ *tm = U_PMF_TRANSFORMMATRIX_set(&m);
    uint32_t flags = U_BD_Transform;
    U_PSEUDO_OBJ *opt = U_PMF_LINEARGRADIENTBRUSHOPTIONALDATA_set(&flags, tm, NULL, NULL, NULL);
    g.Flags = flags;
    U_PSEUDO_OBJ *d = U_PMF_LINEARGRADIENTBRUSHDATA_set(&g, opt);
    object(3, U_PMF_BRUSH_set(kVersion, d));
    U_PO_free(&tm);
    U_PO_free(&opt);
    U_PO_free(&d);
  }
  {
    U_DPSEUDO_OBJ *path = U_PATH_create(0, NULL, 0, 0);
    U_PATH_moveto(path, (U_PMF_POINTF){0, 0}, U_PTP_None);
    U_PATH_lineto(path, (U_PMF_POINTF){80, 0}, U_PTP_None);
    U_PMF_POINTF bez[3] = {{90, 15}, {60, 30}, {40, 30}};
    U_PATH_polybezierto(path, 3, bez, U_PTP_None, 0);
    U_PATH_lineto(path, (U_PMF_POINTF){0, 30}, U_PTP_None);
    U_PATH_closepath(path);
    object(4, U_PMF_PATH_set2(kVersion, path));
    U_DPO_free(&path);
  }
  object(5, pen(2, solid(255, 0, 0, 0), U_LS_Dash, U_LCT_Round, U_LJT_Round));

  U_PSEUDO_OBJ *b, *r, *p;
  /* A rectangle filled with a colour given in the record, outlined with the blue pen. */
  b = argb(255, 120, 190, 255);
  plus(U_PMR_FILLRECTS_set(b, r = rects((U_PMF_RECTF){10, 10, 80, 45})));
  U_PO_free(&b);
  plus(U_PMR_DRAWRECTS_set(1, r));
  U_PO_free(&r);
  /* An ellipse with the hatch brush, dashed outline. */
  b = brush_id(2);
  r = U_PMF_RECTF4_set(105, 10, 85, 45);
  plus(U_PMR_FILLELLIPSE_set(b, r));
  plus(U_PMR_DRAWELLIPSE_set(5, r));
  U_PO_free(&b);
  U_PO_free(&r);
  /* A red triangle, a blue zigzag. */
  U_PMF_POINTF tri[3] = {{10, 70}, {60, 70}, {35, 110}};
  b = brush_id(0);
  plus(U_PMR_FILLPOLYGON_set(b, p = points(3, tri)));
  U_PO_free(&b);
  U_PO_free(&p);
  U_PMF_POINTF zig[5] = {{70, 110}, {85, 70}, {100, 110}, {115, 70}, {130, 110}};
  plus(U_PMR_DRAWLINES_set(1, 0, p = points(5, zig)));
  U_PO_free(&p);
  /* A green pie of three quarters and a dashed arc around it. */
  b = argb(255, 40, 160, 60);
  r = U_PMF_RECTF4_set(140, 65, 45, 45);
  plus(U_PMR_FILLPIE_set(0, 270, b, r));
  U_PO_free(&b);
  U_PO_free(&r);
  plus(U_PMR_DRAWARC_set(5, 180, 180, r = U_PMF_RECTF4_set(135, 60, 55, 55)));
  U_PO_free(&r);
  /* The path, moved and turned, with the gradient; outlined. */
  plus(U_PMR_SAVE_set(1));
  plus(U_PMR_TRANSLATEWORLDTRANSFORM_set(1, 15, 115));
  plus(U_PMR_ROTATEWORLDTRANSFORM_set(0, -8)); /* turned first, then moved */
  b = brush_id(3);
  plus(U_PMR_FILLPATH_set(4, b));
  U_PO_free(&b);
  plus(U_PMR_DRAWPATH_set(4, 1));
  plus(U_PMR_RESTORE_set(1));
  /* An orange rectangle clipped to a smaller one. */
  plus(U_PMR_SETCLIPRECT_set(U_CM_Replace, r = U_PMF_RECTF4_set(150, 120, 40, 25)));
  U_PO_free(&r);
  b = argb(255, 255, 150, 0);
  plus(U_PMR_FILLRECTS_set(b, r = rects((U_PMF_RECTF){120, 112, 75, 40})));
  U_PO_free(&b);
  U_PO_free(&r);
  plus(U_PMR_RESETCLIP_set());
  /* A Bézier curve. */
  U_PMF_POINTF bz[4] = {{100, 120}, {110, 150}, {130, 100}, {145, 140}};
  plus(U_PMR_DRAWBEZIERS_set(1, p = points(4, bz)));
  U_PO_free(&p);
  finish();
}

static U_PSEUDO_OBJ *font(float size, int style) {
  uint16_t name[12];
  const char *face = "DejaVu Sans";
  for (int i = 0; i < 11; ++i) name[i] = (uint16_t)face[i];
  return U_PMF_FONT_set(kVersion, size, U_UT_Pixel, style, 11, name);
}

static void text_string(uint32_t fontId, uint32_t brushArgb, uint32_t formatId, const char *s,
                        U_PMF_RECTF layout) {
  uint16_t text[64];
  int n = (int)strlen(s);
  for (int i = 0; i < n; ++i) text[i] = (uint16_t)s[i];
  U_PSEUDO_OBJ *b = argb(brushArgb >> 24, brushArgb >> 16, brushArgb >> 8, brushArgb);
  U_PSEUDO_OBJ *r = U_PMF_RECTF_set(&layout);
  plus(U_PMR_DRAWSTRING_set(fontId, b, formatId, n, r, text));
  U_PO_free(&b);
  U_PO_free(&r);
}

static void text(const char *dir) {
  start(dir, "text-emfplus.emf");
  plus(U_PMR_SETTEXTRENDERINGHINT_set(U_TRH_Antialias));
  object(0, font(22, U_FS_Bold));
  object(1, font(14, U_FS_None));
  U_PMF_STRINGFORMAT sf;
  memset(&sf, 0, sizeof sf);
  sf.Version = kVersion;
  sf.StringAlignment = U_SA_Center;
  sf.LineAlign = U_SA_Center;
  object(2, U_PMF_STRINGFORMAT_set(&sf, NULL));
  sf.StringAlignment = U_SA_Far;
  sf.LineAlign = U_SA_Near;
  object(3, U_PMF_STRINGFORMAT_set(&sf, NULL));
  U_PSEUDO_OBJ *b = argb(255, 255, 255, 210), *r;
  plus(U_PMR_FILLRECTS_set(b, r = rects((U_PMF_RECTF){10, 10, 180, 50})));
  U_PO_free(&b);
  U_PO_free(&r);
  text_string(0, 0xFF1020A0u, 2, "EMF+ text", (U_PMF_RECTF){10, 10, 180, 50});
  text_string(1, 0xFF000000u, 3, "right", (U_PMF_RECTF){10, 65, 180, 20});
  plus(U_PMR_TRANSLATEWORLDTRANSFORM_set(1, 20, 140));
  plus(U_PMR_ROTATEWORLDTRANSFORM_set(1, -20));
  text_string(1, 0xFFC00000u, 0xFFFFFFFFu, "turned", (U_PMF_RECTF){0, -20, 0, 0});
  finish();
}

static void image(const char *dir, const char *png) {
  start(dir, "image-emfplus.emf");
  /* 4 × 4, 32-bit ARGB (blue, green, red, alpha in memory): a quarter each of red, green, blue
   * and half-transparent black. */
  uint8_t px[4 * 4 * 4];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t *d = px + 4 * (4 * y + x);
      const int q = (y / 2) * 2 + x / 2;
      d[0] = q == 2 ? 255 : 0;
      d[1] = q == 1 ? 160 : 0;
      d[2] = q == 0 ? 255 : 0;
      d[3] = q == 3 ? 128 : 255;
    }
  }
  U_PMF_BITMAP bm = {4, 4, 16, U_PF_32bppARGB, U_BDT_Pixel};
  U_PSEUDO_OBJ *data = U_PMF_BITMAPDATA_set(NULL, sizeof px, (const char *)px);
  U_PSEUDO_OBJ *bitmap = U_PMF_BITMAP_set(&bm, data);
  object(0, U_PMF_IMAGE_set(kVersion, bitmap));
  U_PO_free(&data);
  U_PO_free(&bitmap);
  /* The PNG file, as a compressed image. */
  FILE *f = fopen(png, "rb");
  static char bytes[65536];
  const size_t n = f ? fread(bytes, 1, sizeof bytes, f) : 0;
  if (f) fclose(f);
  if (n == 0) {
    fprintf(stderr, "cannot read %s\n", png);
    exit(1);
  }
  U_PMF_BITMAP cm = {16, 12, 64, U_PF_32bppARGB, U_BDT_Compressed};
  data = U_PMF_COMPRESSEDIMAGE_set((int32_t)n, bytes);
  bitmap = U_PMF_BITMAP_set(&cm, data);
  object(1, U_PMF_IMAGE_set(kVersion, bitmap));
  U_PO_free(&data);
  U_PO_free(&bitmap);
  plus(U_PMR_SETINTERPOLATIONMODE_set(U_IM_NearestNeighbor));
  plus(U_PMR_SETPIXELOFFSETMODE_set(U_POM_Half));
  U_PSEUDO_OBJ *src = U_PMF_RECTF4_set(0, 0, 4, 4), *dst = U_PMF_RECTF4_set(10, 10, 60, 60);
  plus(U_PMR_DRAWIMAGE_set(0, 0, U_UT_Pixel, src, dst));
  U_PO_free(&dst);
  U_PO_free(&src);
  src = U_PMF_RECTF4_set(0, 0, 16, 12);
  dst = U_PMF_RECTF4_set(90, 10, 96, 60);
  plus(U_PMR_DRAWIMAGE_set(1, 0, U_UT_Pixel, src, dst));
  U_PO_free(&dst);
  U_PMF_POINTF corners[3] = {{30, 80}, {110, 95}, {20, 140}};
  U_PSEUDO_OBJ *pts = U_PMF_POINTF_set(3, corners);
  plus(U_PMR_DRAWIMAGEPOINTS_set(1, 0, 0, U_UT_Pixel, src, pts));
  U_PO_free(&pts);
  U_PO_free(&src);
  finish();
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: emfplus OUTDIR PICTURE.png\n");
    return 2;
  }
  shapes(argv[1]);
  text(argv[1]);
  image(argv[1], argv[2]);
  return 0;
}
