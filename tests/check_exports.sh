#!/usr/bin/env bash
# The shared library exports the public interface and nothing internal.
set -euo pipefail
lib="$1"
symbols=$(nm -DC --defined-only "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
allowed='^(GetErrorMessage|GetErrorMessageUtf8|GetErrorMessageEnglish|(typeinfo |typeinfo name |vtable )?for (CSuffixTrie)|(QuarnAccount|QuarnField|QuarnDocument|QuarnHits|_QuarnUpdateRecord|QuarnUtil|QuarnQuerySyntax|QuarnQrySrtFld|QuarnQryRngFld|QuarnQuery|QuarnIndex|CSuffixTrie)::.*|LIBQUARNIX.*)$'
bad=$(printf '%s\n' "$symbols" | grep -v -E "$allowed" | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "internal symbols exported:"; printf '%s\n' "$bad" | head -40; exit 1
fi
for needed in 'GetErrorMessage' 'GetErrorMessageUtf8' 'GetErrorMessageEnglish' 'QuarnDocument::addField' 'QuarnUtil::releaseWString' \
              'QuarnHits::getDocReturnData' 'QuarnAccount::QuarnAccount' 'QuarnField::QuarnField'; do
  grep -q -F "$needed" <<< "$symbols" || { echo "missing export: $needed"; exit 1; }
done
# libxml2 is opened by the first HTML conversion; linked, it would load with every host.
if readelf -d "$lib" | grep -q 'NEEDED.*libxml2'; then
  echo "libxml2 is linked: it loads with every process that loads the library"; exit 1
fi
echo "exports ok: $(printf '%s\n' "$symbols" | wc -l) symbols"
