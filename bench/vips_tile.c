/* libvips doing the mirror tile in one process, as a program using the
 * library would: the picture cropped, then embedded with its mirror
 * extension (which repeats the edge, the fold) and saved as PPM, the nearest
 * it has to a bitmap: a short header and raw 24-bit rows. */
#include <stdio.h>
#include <stdlib.h>

#include <vips/vips.h>

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc != 7) {
    fprintf(stderr,
            "usage: vips_tile PICTURE OUT.ppm CROP_W CROP_H TILE_W TILE_H\n");
    return 2;
  }
  VipsImage *in = vips_image_new_from_file(argv[1], NULL);
  VipsImage *crop = NULL, *tile = NULL;
  if (!in || vips_crop(in, &crop, 0, 0, atoi(argv[3]), atoi(argv[4]), NULL) ||
      vips_embed(crop, &tile, 0, 0, atoi(argv[5]), atoi(argv[6]), "extend",
                 VIPS_EXTEND_MIRROR, NULL) ||
      vips_image_write_to_file(tile, argv[2], NULL)) {
    fprintf(stderr, "vips_tile: %s", vips_error_buffer());
    return 1;
  }
  g_object_unref(tile);
  g_object_unref(crop);
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
