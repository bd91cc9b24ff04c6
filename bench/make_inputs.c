/* Draws a deterministic photo-like picture (smooth colour fields, a vignette,
 * soft-edged shapes and grain) and saves it as JPEG (quality 90) and PNG.
 * Grain keeps the encoders from taking short cuts a real photo would not allow.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

static uint32_t hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

static uint32_t seed = 20240607U;
static double draw(void) { /* in [0, 1) */
  seed = seed * 1664525U + 1013904223U;
  return (hash(seed) >> 8) / 16777216.0;
}

static unsigned char clamp(double v) {
  return v < 0 ? 0 : v > 255 ? 255 : (unsigned char)(v + 0.5);
}

static void fill_fields(guchar *pixels, int stride, int w, int h) {
  double *cx = malloc(sizeof(double) * 3 * w),
         *cy = malloc(sizeof(double) * 3 * h);
  for (int x = 0; x < w; x++)
    for (int c = 0; c < 3; c++)
      cx[3 * x + c] = 45 * sin(x * (2.1 + c) * M_PI / w + c);
  for (int y = 0; y < h; y++)
    for (int c = 0; c < 3; c++)
      cy[3 * y + c] = 35 * cos(y * (1.3 + 0.7 * c) * M_PI / h + 2 * c);
  for (int y = 0; y < h; y++) {
    guchar *row = pixels + (size_t)y * stride;
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++)
        row[3 * x + c] = clamp(120 + 40.0 * c * x / w - 30.0 * c * y / h +
                               cx[3 * x + c] + cy[3 * y + c]);
  }
  free(cx);
  free(cy);
}

/* Smoothly interpolated noise on a coarse lattice stands in for texture. */
static double lattice(int i, int j) {
  return (hash((uint32_t)j * 0x85ebca6bU ^ (uint32_t)i * 0x27d4eb2fU) & 255) /
             255.0 -
         0.5;
}

static double texture(int x, int y, int cell) {
  int i = x / cell, j = y / cell;
  double fx = (double)(x % cell) / cell, fy = (double)(y % cell) / cell;
  double top = lattice(i, j) * (1 - fx) + lattice(i + 1, j) * fx;
  double bottom = lattice(i, j + 1) * (1 - fx) + lattice(i + 1, j + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

/* Vignette, texture and grain go over everything, as a lens and sensor would.
 */
static void add_grain(guchar *pixels, int stride, int w, int h) {
  double mx = w / 2.0, my = h / 2.0, reach = mx * mx + my * my;
  for (int y = 0; y < h; y++) {
    guchar *row = pixels + (size_t)y * stride;
    for (int x = 0; x < w; x++) {
      double dx = x - mx, dy = y - my,
             shade = 1.0 - 0.45 * (dx * dx + dy * dy) / reach;
      double detail = 36 * texture(x, y, 5) + 20 * texture(x + 7, y + 3, 23);
      uint32_t grain = hash((uint32_t)y * 0x9e3779b9U ^ (uint32_t)x);
      for (int c = 0; c < 3; c++)
        row[3 * x + c] = clamp(row[3 * x + c] * shade + detail +
                               (int)((grain >> (8 * c)) & 15) - 7.5);
    }
  }
}

/* Blends a colour in where coverage is above zero; only the shape's box is
 * visited. */
static void draw_shapes(guchar *pixels, int stride, int w, int h, int count) {
  for (int i = 0; i < count; i++) {
    int disc = i % 3 != 0;
    double px = draw() * w, py = draw() * h,
           r = (0.02 + 0.12 * draw()) * (w < h ? w : h);
    double rx = disc ? r : r * (0.6 + draw()),
           ry = disc ? r : r * (0.4 + draw());
    double colour[3] = {draw() * 255, draw() * 255, draw() * 255},
           opacity = 0.35 + 0.6 * draw();
    double soft = 2 + r * 0.05;
    int x0 = (int)fmax(0, px - rx - soft),
        x1 = (int)fmin(w - 1, px + rx + soft);
    int y0 = (int)fmax(0, py - ry - soft),
        y1 = (int)fmin(h - 1, py + ry + soft);
    for (int y = y0; y <= y1; y++) {
      guchar *row = pixels + (size_t)y * stride;
      for (int x = x0; x <= x1; x++) {
        double inside = disc ? r - hypot(x - px, y - py)
                             : fmin(rx - fabs(x - px), ry - fabs(y - py));
        double a = opacity * fmin(1, fmax(0, inside / soft));
        if (a <= 0) continue;
        for (int c = 0; c < 3; c++)
          row[3 * x + c] = clamp(row[3 * x + c] * (1 - a) + colour[c] * a);
      }
    }
  }
}

/* Saved under a temporary name first, so an interrupted run leaves nothing to
 * reuse. */
static int save(GdkPixbuf *pixbuf, const char *path, const char *type,
                const char *key, const char *value) {
  char *temporary = g_strconcat(path, ".part", NULL);
  GError *error = NULL;
  gboolean saved =
      gdk_pixbuf_save(pixbuf, temporary, type, &error, key, value, NULL);
  if (!saved || rename(temporary, path) != 0) {
    fprintf(stderr, "make_inputs: %s: %s\n", path,
            saved ? "rename failed" : error->message);
    return 1;
  }
  g_free(temporary);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: make_inputs WIDTH HEIGHT OUT.jpg OUT.png\n");
    return 2;
  }
  int w = atoi(argv[1]), h = atoi(argv[2]);
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (w < 8 || h < 8 || !pixbuf) {
    fprintf(stderr, "make_inputs: cannot make a %d x %d picture\n", w, h);
    return 1;
  }
  guchar *pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  fill_fields(pixels, stride, w, h);
  draw_shapes(pixels, stride, w, h, 60);
  add_grain(pixels, stride, w, h);
  int failed = save(pixbuf, argv[3], "jpeg", "quality", "90") ||
               save(pixbuf, argv[4], "png", "compression", "6");
  g_object_unref(pixbuf);
  return failed;
}
