#!/bin/sh
# Stands in for TavroCtl behind the service's start script: writes each
# argument on a line of its own to $TAVRO_RECORD_FILE and ends.
: > "$TAVRO_RECORD_FILE"
for argument in "$@"; do
  printf '%s\n' "$argument" >> "$TAVRO_RECORD_FILE"
done
