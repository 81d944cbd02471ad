return YQ:GetScript('x.lua'), YQ:GetScript('bootstrap.lua'), YQ:GetScript('../../../../etc/passwd'), YQ:GetScript('/etc/passwd'), dofile, require, loadfile, package, io, os
