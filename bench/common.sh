# What the benchmark scripts share; sourced by them from the checkout's root.

# A CA (ca.pem, ca.key) and a leaf for adapter.test issued by it (leaf.pem, leaf.key), and the
# chain a server sends (chain.pem), made now in the folder $1.
make_test_pki() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench-ca \
    -addext basicConstraints=critical,CA:TRUE -keyout "$1/ca.key" -out "$1/ca.pem" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=adapter.test \
    -keyout "$1/leaf.key" -out "$1/leaf.csr" 2>/dev/null
  printf 'subjectAltName=DNS:adapter.test\n' >"$1/leaf.ext"
  openssl x509 -req -in "$1/leaf.csr" -CA "$1/ca.pem" -CAkey "$1/ca.key" -CAcreateserial \
    -days 2 -extfile "$1/leaf.ext" -out "$1/leaf.pem" 2>/dev/null
  cat "$1/leaf.pem" "$1/ca.pem" >"$1/chain.pem"
}

# The sources of the baseline revision $1 in build-bench-baseline/src, exported with `git archive`
# unless they are there already; builds of it go beside them in build-bench-baseline/.
baseline_sources() {
  rev=$(git rev-parse --verify "$1^{commit}")
  if [ "$(cat build-bench-baseline/revision 2>/dev/null || true)" != "$rev" ]; then
    rm -rf build-bench-baseline
    mkdir -p build-bench-baseline/src
    git archive "$rev" | tar -x -C build-bench-baseline/src
    echo "$rev" >build-bench-baseline/revision
  fi
}
