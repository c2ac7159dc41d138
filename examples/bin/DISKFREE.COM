#!/bin/sh
# Demo program: shows the free space where it is pointed.
df -h "${1:-.}"
