/* SPDX-FileCopyrightText: The containerdemos authors
 * SPDX-License-Identifier: MIT
 */
/* The floor of a run's cost: a static C program that writes the bytes of one
 * of the six programs' outputs with a single write call and exits.
 * FLOOR_TEXT names a header that defines `text`, made from the expected output. */
#include <unistd.h>

#include FLOOR_TEXT

int main(void) {
  const ssize_t n = (ssize_t)sizeof text;
  return write(1, text, sizeof text) == n ? 0 : 1;
}
