#!/usr/bin/env bash
# How many compile jobs a build runs: four for each core, at most six more than the cores.
# Where other work shares the cores, the scheduler gives each runnable job its share,
# so the build's part of the cores grows with its jobs (beside two busy programs on two
# cores, eight jobs get four fifths of them, four jobs two thirds); on an idle machine
# the jobs beyond the cores cost next to nothing. A compile job takes at most about
# 0.7 GB (a sanitizer build's largest batch).
cores=$(nproc)
echo $((cores * 4 < cores + 6 ? cores * 4 : cores + 6))
