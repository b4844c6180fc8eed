// Progressive enhancement only: a chosen file is read into the text field
// that it names (or the CSV field), so every form stays one urlencoded post;
// without script, paste the text.
document.addEventListener("DOMContentLoaded", () => {
  for (const file of document.querySelectorAll("input[type=file]")) {
    const text = document.getElementById(file.dataset.into || "csv");
    if (!text) continue;
    file.addEventListener("change", () => {
      if (file.files.length > 0) file.files[0].text().then((t) => { text.value = t; });
    });
  }
});
