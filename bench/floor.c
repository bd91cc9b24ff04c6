/* The least a run can do: decode the picture with GdkPixbuf, or write as many
 * bytes as the bitmap holds. Each mode is timed as a whole process. A third
 * mode fills that many bytes of fresh memory: what holding the whole bitmap
 * in memory costs, which the floor itself leaves out. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

static int decode(const char *path) {
  GError *error = NULL;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(path, &error);
  if (!pixbuf) {
    fprintf(stderr, "floor: %s: %s\n", path, error->message);
    return 1;
  }
  printf("%d %d\n", gdk_pixbuf_get_width(pixbuf),
         gdk_pixbuf_get_height(pixbuf));
  g_object_unref(pixbuf);
  return 0;
}

/* Written beside the target, synced and renamed, as the program's saver must
 * do; "nosync" leaves out the sync to show what durability costs. */
static int write_bytes(long long count, const char *path, int sync) {
  enum { CHUNK = 1 << 20 };
  static char chunk[CHUNK];
  memset(chunk, 0x5a, sizeof chunk);
  size_t length = strlen(path);
  char *temporary = malloc(length + 5);
  if (!temporary) return 1;
  memcpy(temporary, path, length);
  memcpy(temporary + length, ".tmp", 5);
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    fprintf(stderr, "floor: %s: %s\n", temporary, strerror(errno));
    return 1;
  }
  while (count > 0) {
    size_t part = count < CHUNK ? (size_t)count : CHUNK;
    ssize_t done = write(fd, chunk, part);
    if (done < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "floor: write: %s\n", strerror(errno));
      return 1;
    }
    count -= done;
  }
  if ((sync && fsync(fd) != 0) || close(fd) != 0 ||
      rename(temporary, path) != 0) {
    fprintf(stderr, "floor: %s: %s\n", path, strerror(errno));
    return 1;
  }
  free(temporary);
  return 0;
}

static int fill(long long count) {
  volatile unsigned char *bytes = malloc(count > 0 ? (size_t)count : 1);
  if (!bytes) return 1;
  memset((void *)bytes, 0x5a, count);
  return bytes[count / 2] != 0x5a;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  if (argc == 5 && strcmp(argv[1], "write") == 0)
    return write_bytes(atoll(argv[2]), argv[3], strcmp(argv[4], "sync") == 0);
  if (argc == 3 && strcmp(argv[1], "fill") == 0) return fill(atoll(argv[2]));
  fprintf(stderr,
          "usage: floor decode PICTURE\n"
          "       floor write BYTES FILE sync|nosync\n"
          "       floor fill BYTES\n");
  return 2;
}
