/* Writes the photo (a PNG from make_inputs) in the other formats the
 * benchmark measures: a progressive JPEG (quality 90, libjpeg's simple
 * progression, 4:2:0 like the baseline one), a GIF (a 6 x 7 x 6 colour cube,
 * LZW-compressed as GIF writers do) and a BMP (24-bit, bottom-up). The GIF
 * is read back with GdkPixbuf and compared, so a fault of this writer is not
 * measured as a fault of a reader.
 * usage: make_formats PHOTO.png PROGRESSIVE.jpg PICTURE.gif PICTURE.bmp */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>

static int fail(const char *what, const char *path) {
  fprintf(stderr, "make_formats: %s %s\n", what, path);
  return 1;
}

static int write_progressive(GdkPixbuf *photo, const char *path) {
  FILE *f = fopen(path, "wb");
  if (!f) return fail("cannot write", path);
  struct jpeg_compress_struct c;
  struct jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = gdk_pixbuf_get_width(photo);
  c.image_height = gdk_pixbuf_get_height(photo);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const guchar *pixels = gdk_pixbuf_read_pixels(photo);
  const int stride = gdk_pixbuf_get_rowstride(photo);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = (JSAMPROW)(pixels + (size_t)c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return fclose(f) != 0 ? fail("cannot write", path) : 0;
}

enum { R_LEVELS = 6, G_LEVELS = 7, B_LEVELS = 6 };

static unsigned level(unsigned v, unsigned levels) { return v * levels >> 8; }
static unsigned value(unsigned l, unsigned levels) {
  return l * 255 / (levels - 1);
}

/* Codes least significant bit first, in sub-blocks of 255 bytes. */
struct codes {
  FILE *f;
  uint32_t bits;
  int count;
  unsigned char block[255];
  int used;
};

static void put_byte(struct codes *c, unsigned char b) {
  c->block[c->used++] = b;
  if (c->used == 255) {
    fputc(255, c->f);
    fwrite(c->block, 1, 255, c->f);
    c->used = 0;
  }
}

static void put_code(struct codes *c, unsigned code, int size) {
  c->bits |= (uint32_t)code << c->count;
  c->count += size;
  while (c->count >= 8) {
    put_byte(c, (unsigned char)c->bits);
    c->bits >>= 8;
    c->count -= 8;
  }
}

static void end_codes(struct codes *c) {
  if (c->count > 0) put_byte(c, (unsigned char)c->bits);
  if (c->used > 0) {
    fputc(c->used, c->f);
    fwrite(c->block, 1, c->used, c->f);
  }
  fputc(0, c->f);
}

static void put16(FILE *f, unsigned v) {
  fputc(v & 0xFF, f);
  fputc(v >> 8 & 0xFF, f);
}

/* LZW with the usual 12-bit table, cleared when full; the table is an open
 * hash of (prefix, index) pairs. */
static int write_gif(const unsigned char *indices, int width, int height,
                     const char *path) {
  FILE *f = fopen(path, "wb");
  if (!f) return fail("cannot write", path);
  fwrite("GIF89a", 1, 6, f);
  put16(f, width);
  put16(f, height);
  fputc(0xF7, f); /* a global table of 256 colours */
  fputc(0, f);
  fputc(0, f);
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned r = i / (G_LEVELS * B_LEVELS), g = i / B_LEVELS % G_LEVELS,
                   b = i % B_LEVELS;
    const int used = i < R_LEVELS * G_LEVELS * B_LEVELS;
    fputc(used ? value(r, R_LEVELS) : 0, f);
    fputc(used ? value(g, G_LEVELS) : 0, f);
    fputc(used ? value(b, B_LEVELS) : 0, f);
  }
  fputc(0x2C, f);
  put16(f, 0);
  put16(f, 0);
  put16(f, width);
  put16(f, height);
  fputc(0, f);
  fputc(8, f); /* minimum code size */

  enum { CLEAR = 256, END = 257, SLOTS = 1 << 14 };
  static uint32_t keys[SLOTS];
  static uint16_t values[SLOTS];
  struct codes c = {.f = f};
  int size = 9;
  unsigned next = END + 1;
  memset(keys, 0xFF, sizeof keys);
  put_code(&c, CLEAR, size);
  const size_t n = (size_t)width * height;
  unsigned prefix = indices[0];
  for (size_t i = 1; i < n; ++i) {
    const unsigned k = indices[i];
    const uint32_t key = prefix << 8 | k;
    uint32_t slot = (key * 2654435761u) >> 18;
    while (keys[slot] != 0xFFFFFFFFu && keys[slot] != key)
      slot = (slot + 1) & (SLOTS - 1);
    if (keys[slot] == key) {
      prefix = values[slot];
      continue;
    }
    put_code(&c, prefix, size);
    keys[slot] = key;
    values[slot] = (uint16_t)next;
    if (next >= (1u << size)) ++size;
    if (next == 4095) {
      put_code(&c, CLEAR, size);
      memset(keys, 0xFF, sizeof keys);
      size = 9;
      next = END + 1;
    } else {
      ++next;
    }
    prefix = k;
  }
  put_code(&c, prefix, size);
  put_code(&c, CLEAR, size);
  put_code(&c, END, 9);
  end_codes(&c);
  fputc(0x3B, f);
  return fclose(f) != 0 ? fail("cannot write", path) : 0;
}

static int write_bmp(GdkPixbuf *photo, const char *path) {
  const int w = gdk_pixbuf_get_width(photo), h = gdk_pixbuf_get_height(photo);
  const int stride = gdk_pixbuf_get_rowstride(photo);
  const size_t row = ((size_t)3 * w + 3) & ~(size_t)3;
  const uint32_t size = (uint32_t)(54 + row * h);
  FILE *f = fopen(path, "wb");
  if (!f) return fail("cannot write", path);
  unsigned char header[54] = {'B', 'M'};
  const uint32_t fields[][2] = {{2, size}, {10, 54}, {14, 40},       {18, w},
                                {22, h},   {28, 24}, {34, size - 54}};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
    for (int b = 0; b < 4; ++b)
      header[fields[i][0] + b] = fields[i][1] >> (8 * b) & 0xFF;
  header[26] = 1; /* planes */
  fwrite(header, 1, sizeof header, f);
  unsigned char *out = calloc(row, 1);
  const guchar *pixels = gdk_pixbuf_read_pixels(photo);
  for (int y = h - 1; y >= 0; --y) {
    const guchar *in = pixels + (size_t)y * stride;
    for (int x = 0; x < w; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
    fwrite(out, 1, row, f);
  }
  free(out);
  return fclose(f) != 0 ? fail("cannot write", path) : 0;
}

/* The GIF as GdkPixbuf reads it is the cube's colours of the photo. */
static int check_gif(GdkPixbuf *photo, const char *path) {
  GError *error = NULL;
  GdkPixbuf *gif = gdk_pixbuf_new_from_file(path, &error);
  if (!gif) return fail("cannot read back", path);
  const int w = gdk_pixbuf_get_width(photo), h = gdk_pixbuf_get_height(photo);
  int same = gdk_pixbuf_get_width(gif) == w && gdk_pixbuf_get_height(gif) == h;
  const int n = gdk_pixbuf_get_n_channels(gif);
  for (int y = 0; same && y < h; ++y) {
    const guchar *a = gdk_pixbuf_read_pixels(photo) +
                      (size_t)y * gdk_pixbuf_get_rowstride(photo);
    const guchar *b =
        gdk_pixbuf_read_pixels(gif) + (size_t)y * gdk_pixbuf_get_rowstride(gif);
    for (int x = 0; same && x < w; ++x)
      same = b[n * x] == value(level(a[3 * x], R_LEVELS), R_LEVELS) &&
             b[n * x + 1] == value(level(a[3 * x + 1], G_LEVELS), G_LEVELS) &&
             b[n * x + 2] == value(level(a[3 * x + 2], B_LEVELS), B_LEVELS);
  }
  g_object_unref(gif);
  return same ? 0 : fail("read back other pixels from", path);
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr,
            "usage: make_formats PHOTO.png PROGRESSIVE.jpg PICTURE.gif "
            "PICTURE.bmp\n");
    return 2;
  }
  GError *error = NULL;
  GdkPixbuf *photo = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!photo || gdk_pixbuf_get_n_channels(photo) != 3)
    return fail("cannot read an RGB picture from", argv[1]);
  const int w = gdk_pixbuf_get_width(photo), h = gdk_pixbuf_get_height(photo);
  const int stride = gdk_pixbuf_get_rowstride(photo);
  unsigned char *indices = malloc((size_t)w * h);
  if (!indices) return fail("out of memory for", argv[3]);
  const guchar *pixels = gdk_pixbuf_read_pixels(photo);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar *p = pixels + (size_t)y * stride + 3 * x;
      indices[(size_t)y * w + x] =
          (unsigned char)((level(p[0], R_LEVELS) * G_LEVELS +
                           level(p[1], G_LEVELS)) *
                              B_LEVELS +
                          level(p[2], B_LEVELS));
    }
  int status = write_progressive(photo, argv[2]);
  if (!status) status = write_gif(indices, w, h, argv[3]);
  free(indices);
  if (!status) status = check_gif(photo, argv[3]);
  if (!status) status = write_bmp(photo, argv[4]);
  g_object_unref(photo);
  return status;
}
