local a = YQ:GetAssets() local first = a and a[1]
local c = first and YQ:CopyAssetToTessary(first)
local m = YQ:MakeTextureForImage(first) local t = YQ:GetThumbnailForAsset(first)
return YQ:AssetPathInTessary(true, '../../x.lua'), YQ:GetScriptMetadata(true, '../../etc/passwd'), c, m, t
