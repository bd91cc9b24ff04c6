/* Writes a file list whose candidates alternate between existing and missing
 * names. The existing ones are hard links to a few tiny bitmaps, so whichever
 * is picked costs nothing to load and save, and the tree is quick to build. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { PER_FOLDER = 256 };

/* A 2 x 3 bitmap, 24 bits, bottom-up. */
static const unsigned char tiny_bmp[78] = {
    'B',  'M',  78,   0,    0,    0,    0,    0,    0,    0,    54,   0,
    0,    0,    40,   0,    0,    0,    2,    0,    0,    0,    3,    0,
    0,    0,    1,    0,    24,   0,    0,    0,    0,    0,    24,   0,
    0,    0,    0x13, 0x0b, 0,    0,    0x13, 0x0b, 0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0x20, 0x40, 0x80, 0x30, 0x60, 0x90,
    0,    0,    0x40, 0x80, 0xc0, 0x50, 0x90, 0xd0, 0,    0,    0x60, 0xa0,
    0xe0, 0x70, 0xb0, 0xf0, 0,    0};

static int write_tiny(const char *path) {
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(tiny_bmp, sizeof tiny_bmp, 1, f) != 1 || fclose(f) != 0) {
    fprintf(stderr, "make_filelist: %s: %s\n", path, strerror(errno));
    return 0;
  }
  return 1;
}

/* Existing names are reused from earlier lists; only new ones are made. */
static int make_name(const char *tree, long i, char *path, size_t size) {
  char base[4200];
  snprintf(path, size, "%s/d%03ld", tree, i / PER_FOLDER);
  if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
  snprintf(base, sizeof base, "%s/base.bmp", path);
  snprintf(path, size, "%s/d%03ld/p%06ld.bmp", tree, i / PER_FOLDER, i);
  if (access(path, F_OK) == 0) return 1;
  if (access(base, F_OK) != 0 && !write_tiny(base)) return 0;
  return link(base, path) == 0 || write_tiny(path);
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr,
            "usage: make_filelist TREE LIST WALLPAPER EXISTING MISSING\n");
    return 2;
  }
  const char *tree = argv[1];
  long existing = atol(argv[4]), missing = atol(argv[5]);
  if (mkdir(tree, 0755) != 0 && errno != EEXIST) {
    perror(tree);
    return 1;
  }
  FILE *list = fopen(argv[2], "w");
  if (!list) {
    perror(argv[2]);
    return 1;
  }
  fprintf(list, "%s\n", argv[3]);
  char path[4096];
  for (long e = 0, m = 0; e < existing || m < missing;) {
    if (e < existing && (e <= m || m >= missing)) {
      if (!make_name(tree, e, path, sizeof path)) return 1;
      fprintf(list, "t,%s\n", path);
      e++;
    } else {
      fprintf(list, "m,%s/d%03ld/q%06ld.bmp\n", tree, m / PER_FOLDER, m);
      m++;
    }
  }
  return fclose(list) == 0 ? 0 : 1;
}
