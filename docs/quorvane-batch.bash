# bash completion for quorvane-batch (made by quorvane-batch --generate bash)
_quorvane_batch() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    -o|--dest)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    -f|--format)
      COMPREPLY=($(compgen -W "original bmp jpg png gif tif pcx tga psd jp2 j2k dcx wbmp pdf ps webp avif heic jxl" -- "$cur"))
      return ;;
    --compression)
      COMPREPLY=($(compgen -W "none ccitt g3 g3-2d g4 lzw jpeg packbits zip deflate rle lzma zstd webp" -- "$cur"))
      return ;;
    --png-level)
      COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
      return ;;
    --fill)
      COMPREPLY=($(compgen -W "black white gray red green blue" -- "$cur"))
      return ;;
    --rotate)
      COMPREPLY=($(compgen -W "90 -90 180" -- "$cur"))
      return ;;
    --flip)
      COMPREPLY=($(compgen -W "h v" -- "$cur"))
      return ;;
    --colors)
      COMPREPLY=($(compgen -W "bw gray 16 32 64 128 256 24 source" -- "$cur"))
      return ;;
    --watermark)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --text-watermark)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --on-exists)
      COMPREPLY=($(compgen -W "number skip overwrite" -- "$cur"))
      return ;;
    --settings)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --files-from)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --text-color)
      COMPREPLY=($(compgen -W "black white gray red green blue" -- "$cur"))
      return ;;
    --position)
      COMPREPLY=($(compgen -W "top-left top top-right left center right bottom-left bottom bottom-right" -- "$cur"))
      return ;;
    --background)
      COMPREPLY=($(compgen -W "black white gray red green blue" -- "$cur"))
      return ;;
    --set)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -W "JPEG_Com= PNG_Com= Tiff_Com= JP2000_Com= PDF_Com= PS_Com= Color= DPI= DPIvalue= Type= Exif= PDFMargin= InOne= Rotate90= RotateIdx= Resize= UseScale= Scale= ResizeCut= Width= Height= Fill= FillColor= ShuiYinLR= ShuiYinTB= ShuiYinTrans= ShuiYinScale= ShuiYinPos= Jobs= AutoOrient= WEBP_Com= AVIF_Com= HEIC_Com= WEBP_Lossless= WEBP_Effort= AVIF_Lossless= AVIF_Effort= AVIF_Sampling= HEIC_Effort= JXL_Com= JXL_Lossless= JXL_Effort= Lenient= ResizeWhen= Background= Dither= OnExists= SameFolder= Thumbnails=" -- "$cur"))
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "-o --dest -p --parents -f --format -Q --quality --compression --png-level -s --size --fill --rotate --flip --auto-orient --colors --dpi --brightness --contrast --watermark --text-watermark --paper --merge --no-merge --on-exists --name --settings --window-settings --set -r --recursive --files-from -0 --null-input --page --all-pages --shard -j --jobs -n --dry-run --json -v --verbose -q --quiet --version -h --help -z --null --mirror --include --exclude --text --font --text-size --text-color --text-opacity --shadow --position --margin --lossless --effort --lenient --background --dither --keep-metadata --strip" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _quorvane_batch quorvane-batch
