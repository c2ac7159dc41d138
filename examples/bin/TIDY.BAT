#!/bin/sh
# Demo batch file: lists what it would tidy in the scratch directory.
echo "TIDY.BAT: nothing to tidy in $(pwd)"
