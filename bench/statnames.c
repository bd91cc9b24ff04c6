/* The file list's floor: read every candidate line, take its path as the
 * program does (after the first comma, spaces trimmed) and stat it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: statnames FILELIST\n");
    return 2;
  }
  FILE *list = fopen(argv[1], "r");
  if (!list) {
    perror(argv[1]);
    return 2;
  }
  char *line = NULL;
  size_t capacity = 0;
  ssize_t length;
  long lines = 0, found = 0;
  while ((length = getline(&line, &capacity, list)) >= 0) {
    if (lines++ == 0) continue; /* the wallpaper's own path */
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
      line[--length] = 0;
    char *comma = strchr(line, ',');
    char *path = comma ? comma + 1 : line;
    char *end = line + length;
    while (*path == ' ') path++;
    while (end > path && end[-1] == ' ') *--end = 0;
    struct stat info;
    if (*path && stat(path, &info) == 0) found++;
  }
  printf("%ld candidates, %ld found\n", lines > 0 ? lines - 1 : 0, found);
  free(line);
  fclose(list);
  return 0;
}
