#!/bin/sh
# Demo program: says hello with its arguments.
echo "Hello from HELLO.COM: $*"
