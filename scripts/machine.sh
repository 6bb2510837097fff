# What this machine can take, for the scripts that run steps side by side (sourced, not run):
#   cores       the processors this process may use (nproc, so a CPU mask or a container counts);
#   memory_mb   the memory available now (MemAvailable in /proc/meminfo: other work counts);
#   jobs_for MB [MAX]  prints how many steps of MB megabytes each fit at once: at most the cores
#               (and MAX), at least one.
cores=$(nproc)
memory_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
jobs_for() {
  local n=$((memory_mb / $1))
  ((n <= cores)) || n=$cores
  local most=${2:-$n}
  ((n <= most)) || n=$most
  ((n >= 1)) || n=1
  echo "$n"
}
