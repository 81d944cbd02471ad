return dofile('bootstrap.lua'), require, loadfile
