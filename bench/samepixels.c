/* Compares the pixels of two pictures, each a 24-bit uncompressed Windows
 * bitmap or a binary PPM, as the peers cannot all write bitmaps. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct {
  const unsigned char *data;
  size_t size;
  long width, height, stride;
  const unsigned char *top; /* first byte of row 0 */
  long step;                /* bytes from row y to row y + 1 */
  int bgr;
} Picture;

static uint32_t le32(const unsigned char *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static const char *open_bmp(Picture *p) {
  if (p->size < 54) return "too short for a bitmap";
  uint32_t offset = le32(p->data + 10);
  int32_t height = (int32_t)le32(p->data + 22);
  if (le32(p->data + 14) < 40) return "not a BITMAPINFOHEADER bitmap";
  if ((p->data[28] | p->data[29] << 8) != 24) return "not 24 bits per pixel";
  if (le32(p->data + 30) != 0) return "compressed";
  p->width = (int32_t)le32(p->data + 18);
  p->height = height < 0 ? -(long)height : height;
  p->stride = (3 * p->width + 3) & ~3L;
  if (p->width < 0 || offset + (size_t)p->stride * p->height > p->size)
    return "truncated";
  p->bgr = 1;
  if (height < 0) {
    p->top = p->data + offset;
    p->step = p->stride;
  } else {
    p->top =
        p->data + offset + (size_t)p->stride * (p->height ? p->height - 1 : 0);
    p->step = -p->stride;
  }
  return NULL;
}

static const char *ppm_number(const Picture *p, size_t *at, long *value) {
  for (;;) {
    while (*at < p->size && strchr(" \t\r\n", p->data[*at])) (*at)++;
    if (*at < p->size && p->data[*at] == '#')
      while (*at < p->size && p->data[*at] != '\n') (*at)++;
    else
      break;
  }
  if (*at >= p->size || p->data[*at] < '0' || p->data[*at] > '9')
    return "bad PPM header";
  for (*value = 0; *at < p->size && p->data[*at] >= '0' && p->data[*at] <= '9';
       (*at)++)
    *value = *value * 10 + (p->data[*at] - '0');
  return NULL;
}

static const char *open_ppm(Picture *p) {
  size_t at = 2;
  long maxval;
  const char *problem;
  if ((problem = ppm_number(p, &at, &p->width)) ||
      (problem = ppm_number(p, &at, &p->height)) ||
      (problem = ppm_number(p, &at, &maxval)))
    return problem;
  if (maxval != 255) return "PPM not 8 bits per sample";
  p->stride = p->step = 3 * p->width;
  p->top = p->data + at + 1;
  p->bgr = 0;
  if (at + 1 + (size_t)p->stride * p->height > p->size) return "truncated";
  return NULL;
}

static int open_picture(const char *path, Picture *p) {
  int fd = open(path, O_RDONLY);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    perror(path);
    return 0;
  }
  p->size = info.st_size;
  p->data =
      p->size ? mmap(NULL, p->size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  const char *problem = "empty";
  if (p->data != MAP_FAILED) {
    if (p->size >= 2 && memcmp(p->data, "BM", 2) == 0)
      problem = open_bmp(p);
    else if (p->size >= 2 && memcmp(p->data, "P6", 2) == 0)
      problem = open_ppm(p);
    else
      problem = "neither a bitmap nor a binary PPM";
  }
  if (problem) fprintf(stderr, "samepixels: %s: %s\n", path, problem);
  return !problem;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: samepixels A B [TOLERANCE]\n");
    return 2;
  }
  int tolerance = argc == 4 ? atoi(argv[3]) : 0;
  Picture a, b;
  if (!open_picture(argv[1], &a) || !open_picture(argv[2], &b)) return 2;
  if (a.width != b.width || a.height != b.height) {
    printf("sizes differ: %ld x %ld and %ld x %ld\n", a.width, a.height,
           b.width, b.height);
    return 1;
  }
  long unequal = 0, beyond = 0, first_x = -1, first_y = -1;
  int largest = 0;
  for (long y = 0; y < a.height; y++) {
    const unsigned char *ra = a.top + y * a.step, *rb = b.top + y * b.step;
    for (long x = 0; x < a.width; x++) {
      int worst = 0;
      for (int c = 0; c < 3; c++) {
        int d =
            ra[3 * x + (a.bgr ? 2 - c : c)] - rb[3 * x + (b.bgr ? 2 - c : c)];
        if (d < 0) d = -d;
        if (d > worst) worst = d;
      }
      if (!worst) continue;
      unequal++;
      if (worst > largest) largest = worst;
      if (worst > tolerance && beyond++ == 0) first_x = x, first_y = y;
    }
  }
  double area = (double)a.width * a.height;
  double share = area > 0 ? 100.0 * unequal / area : 0;
  if (!unequal)
    printf("pixels match (%ld x %ld, identical)\n", a.width, a.height);
  else if (!beyond)
    printf(
        "pixels match within %d (%ld x %ld; %ld pixels, %.3f%%, differ by up "
        "to %d)\n",
        tolerance, a.width, a.height, unequal, share, largest);
  else
    printf(
        "pixels MISMATCH: %ld pixels differ by more than %d, up to %d; first "
        "at (%ld, %ld)\n",
        beyond, tolerance, largest, first_x, first_y);
  return beyond ? 1 : 0;
}
