# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The page of a run: the kinds of value and their drawings, Graphviz, the panels, the page and
its script, and the stills.
"""
