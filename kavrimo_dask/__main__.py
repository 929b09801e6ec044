"""python -m kavrimo_dask: the kavrimo-filtrate command."""
import sys

from kavrimo_dask.cli import main

sys.exit(main())
