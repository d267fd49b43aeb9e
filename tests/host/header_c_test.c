/* The public header compiles as C and its record matches the offsets it
 * names. */
#include <zef/zef_module.h>

#include <stdio.h>

int main(void) {
  Module_Descriptor d;
  Memory_Block mb = {0, 0, 0, 0, 0};
  char stack[8];
  memset(&d, 0, sizeof d);
  if ((size_t)((unsigned char*)&d.flags - (unsigned char*)&d) != ZEF_DESC_FLAGS) return 1;
  mb.block = mb.start = mb.end = stack;
  mb.capacity = (int32_t)sizeof stack;
  if (zef_memory_block_append(&mb, "0123456789", 10) != 0) return 2;
  if (!mb.owned || mb.end - mb.start != 10 || memcmp(mb.start, "0123456789", 10) != 0) return 3;
  free(mb.block);
  puts("public header ok in C");
  return 0;
}
