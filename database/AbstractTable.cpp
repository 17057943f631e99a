/*
 * Formats one table's line of the memory report: its name, its record count over its capacity, and
 * its allocated bytes in megabytes.
 */
#include "database/AbstractTable.h"

#include <cstdio>

KString getMegaBytesString(int64_t bytes) {
  char text[64];
  // 1572864 bytes gives "   1.5".
  snprintf(text, sizeof(text), "%6.1f", (double)bytes / (1024.0 * 1024.0));
  return KString(text);
}

KString AbstractTable::formatStatistics(const char* name, int records, int capacity, int64_t allocated) {
  char text[128];
  snprintf(text, sizeof(text), "%20s records=%7d/%7d allocated=", name, records, capacity);
  return KString(text) + getMegaBytesString(allocated) + " M";
}
